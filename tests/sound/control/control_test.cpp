// Channel choice, start semantics, stops and queries of the sound control.
#include "cart/cart_hooks.h"
#include "control_fixture.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_font.h"
#include "sound/csound.h"

namespace {

using Control = ControlTest;

// What occupies a channel before the automatic choice runs.
enum Occupant { IDLE, EFFECT, SONG, SONG_OFF_COLUMN, SAMPLE };

// One row of the automatic-choice table. busy lists what occupies each channel, speeds puts effect
// 20 plus the channel number on that channel with the given speed, and expected is the channel
// vusk_play_sfx_ex returns, or -1 when it refuses.
struct ChoiceCase {
  const char *name;
  int console_mode;
  int mask;
  std::vector<std::pair<int, Occupant>> busy;
  std::vector<std::pair<int, int>> speeds;  // channel, speed of the effect it plays
  int expected;
};

class ChannelChoice : public ControlTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChannelChoice, PicksTheChannel) {
  const ChoiceCase &c = GetParam();
  cconfig.console_channel_mode = c.console_mode;
  regs.music_mask = c.mask;
  csound sample{};
  sample.length = 10;
  int next_sfx = 10;
  // Busy effects are numbered from 10 upward, so none of them is effect 1, the one being started.
  // A SONG_OFF_COLUMN channel is marked as song but holds no effect.
  for (auto [ch, what] : c.busy) {
    mix_channel_state &m = mix_channels[ch];
    switch (what) {
      case IDLE: break;
      case EFFECT: m.sfx = sfx(next_sfx++); break;
      case SONG:
        m.sfx = sfx(next_sfx++);
        m.song = 1;
        m.cart = cart.get();
        break;
      case SONG_OFF_COLUMN:
        m.song = 1;
        m.cart = cart.get();
        break;
      case SAMPLE: m.sound = &sample; break;
    }
  }
  // Applied after busy, so a channel listed in both ends up with effect 20 plus its number.
  for (auto [ch, speed] : c.speeds) {
    mix_channels[ch].sfx = sfx(20 + ch);
    cart->sfx[20 + ch].speed = speed;
  }
  // Channel -1 asks for the automatic choice, and the call starts effect 1 from note 0 for 32
  // notes. In console mode 1 the table uses channels 0-3, each paired with song channel n+4, and a
  // masked channel is passed over while its partner is busy in the song. In mode 0 channels 8-15
  // are used.
  EXPECT_EQ(vusk_play_sfx_ex(sfx(1), 0, 32, nullptr, -1), c.expected);
  if (c.expected >= 0) {
    EXPECT_EQ(mix_channels[c.expected].sfx, sfx(1));
  }
  // sample lives on this stack frame, so every channel's pointer to it is dropped before the test
  // returns.
  for (int i = 0; i < MIX_CHANNELS; i++) mix_channels[i].sound = nullptr;
}

const std::vector<std::pair<int, Occupant>> full_song = {{4, SONG}, {5, SONG}, {6, SONG}, {7, SONG}};

// Traces. With 0 busy and 4-5 in the song, channel 2 wins as the first whose own slot and partner
// are both idle. With all partners in the song, 2 wins because partner 6 has no effect. With all
// candidates playing, speeds 8,4,4,16 pick the lowest speed, and the tie goes to the higher
// channel, 2. In mode 0 samples and song channels are not taken, and speeds 4,8,4,9,5 on 11-15
// pick the lower tied channel, 11.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelChoice,
    ::testing::Values(
        ChoiceCase{"AllIdle", 1, 0, {}, {}, 0}, ChoiceCase{"SongMaskZeroTakesChannelZero", 1, 0, full_song, {}, 0},
        ChoiceCase{"SongMaskOneTakesChannelOne", 1, 1, full_song, {}, 1},
        ChoiceCase{"OffSongColumnIsPreferred", 1, 0, {{4, SONG}, {5, SONG}, {6, SONG_OFF_COLUMN}, {7, SONG}}, {}, 2},
        ChoiceCase{"BothIdlePairFirst", 1, 0, {{0, EFFECT}, {4, SONG}, {5, SONG}}, {}, 2},
        ChoiceCase{
            "SampleOnPartnerSkipsStepTwo", 1, 0, {{4, SAMPLE}, {5, SONG_OFF_COLUMN}, {6, SONG}, {7, SONG}}, {}, 1},
        ChoiceCase{"MaskedChannelsAreLeftForTheSong", 1, 0xf, full_song, {}, -1},
        ChoiceCase{"ReplacesTheLowestSpeedHigherChannelOnTies", 1, 0, {}, {{0, 8}, {1, 4}, {2, 4}, {3, 16}}, 2},
        ChoiceCase{"MaskedAndSongBusyIsNoCandidate", 1, 0x4, full_song, {{0, 8}, {1, 4}, {2, 2}, {3, 16}}, 1},
        ChoiceCase{"MaskedButSongColumnIdleIsCandidate", 1, 0x4, {}, {{0, 8}, {1, 4}, {2, 2}, {3, 16}}, 2},
        ChoiceCase{"ModeOffFirstIdleUpperChannel", 0, 0, {{8, EFFECT}, {9, SAMPLE}}, {}, 10},
        ChoiceCase{"ModeOffReplacesLowestSpeedLowerChannelOnTies",
                   0,
                   0,
                   {{8, SAMPLE}, {9, SAMPLE}, {10, SONG}},
                   {{11, 4}, {12, 8}, {13, 4}, {14, 9}, {15, 5}},
                   11},
        ChoiceCase{
            "ModeOffNothingToReplace",
            0,
            0,
            {{8, SAMPLE}, {9, SAMPLE}, {10, SAMPLE}, {11, SAMPLE}, {12, SAMPLE}, {13, SAMPLE}, {14, SONG}, {15, SONG}},
            {},
            -1}),
    [](const ::testing::TestParamInfo<ChoiceCase> &i) { return std::string(i.param.name); });

// Any value outside 0-15 other than -1 is refused with -1 before a channel is touched, as the
// check over all sixteen shows. 15 is the highest channel accepted.
TEST_F(Control, ExplicitChannelsOutsideTheRangeAreRefused) {
  for (int c : {16, 99, -2, -100}) {
    EXPECT_EQ(vusk_play_sfx_ex(sfx(1), 0, 32, nullptr, c), -1) << c;
  }
  for (const mix_channel_state &ch : mix_channels) EXPECT_EQ(ch.sfx, nullptr);
  EXPECT_EQ(vusk_play_sfx_ex(sfx(1), 0, 32, nullptr, 15), 15);
}

// A null effect stops instead of starting and returns -1. With channel -1, mode 1 clears only 0-3,
// while mode 0 clears all sixteen, song channels 4-7 included. An explicit channel is cleared even
// when it belongs to the song; an out-of-range one clears nothing.
TEST_F(Control, NullEffectClearsChannels) {
  struct Case {
    int console_mode, channel;
    std::vector<int> cleared;
  } cases[] = {
      {1, -1, {0, 1, 2, 3}}, {0, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {1, 6, {6}},           {1, 15, {15}},
      {1, 16, {}},           {1, -2, {}},
  };
  for (const Case &c : cases) {
    cconfig.console_channel_mode = c.console_mode;
    // Every channel is refilled for each case, because the previous case cleared some of them.
    for (int i = 0; i < MIX_CHANNELS; i++) {
      mix_channels[i].sfx = sfx(i + 1);
      mix_channels[i].song = i >= 4 && i < 8;
      mix_channels[i].cart = cart.get();
      mix_channels[i].loop_enabled = 1;
    }
    EXPECT_EQ(vusk_play_sfx_ex(nullptr, 0, 0, cart.get(), c.channel), -1);
    for (int i = 0; i < MIX_CHANNELS; i++) {
      const bool cleared = std::find(c.cleared.begin(), c.cleared.end(), i) != c.cleared.end();
      EXPECT_EQ(mix_channels[i].sfx == nullptr, cleared) << "channel " << c.channel << " ch " << i;
      if (cleared) {
        EXPECT_EQ(mix_channels[i].cart, nullptr);
        EXPECT_EQ(mix_channels[i].song, 0);
        EXPECT_EQ(mix_channels[i].loop_enabled, 0);
      }
    }
  }
}

// The arguments after the effect are first note, note count, instrument cart and channel. Both
// counts are scaled by the effect's speed: note 7 at speed 5 gives tick 35, and 4 notes give
// ticks_left 20.
TEST_F(Control, StartSetsTheChannelAndWaitsForTheNextTickBoundary) {
  cart->sfx[3].speed = 5;
  mix_channels[2].read_pos = 100;
  mix_channels[2].osc.step = 777;
  mix_channels[2].song = 1;
  ASSERT_EQ(vusk_play_sfx_ex(sfx(3), 7, 4, cart.get(), 2), 2);
  const mix_channel_state &ch = mix_channels[2];
  EXPECT_EQ(ch.tick, 35);
  EXPECT_EQ(ch.ticks_left, 20);
  EXPECT_EQ(ch.sfx, sfx(3));
  EXPECT_EQ(ch.cart, cart.get());
  EXPECT_EQ(ch.reg_channel, 2);
  // Starting on a channel takes it away from the song and enables looping.
  EXPECT_EQ(ch.song, 0);
  EXPECT_EQ(ch.loop_enabled, 1);
  EXPECT_EQ(ch.read_pos, 100);  // the rest of the current tick plays first
  EXPECT_EQ(ch.osc.step, 777);

  cart->sfx[3].speed = 0;  // counts as 1
  // With speed 0 acting as 1, note 2 gives tick 2.
  ASSERT_EQ(vusk_play_sfx_ex(sfx(3), 2, 0, nullptr, 13), 13);
  EXPECT_EQ(mix_channels[13].tick, 2);
  EXPECT_LT(mix_channels[13].ticks_left, 0);  // no limit
  // Channel 13 drives register channel 1, while channel 2 above drove register channel 2.
  EXPECT_EQ(mix_channels[13].reg_channel, 1);
  // A negative count behaves like 0 and sets no note limit.
  ASSERT_EQ(vusk_play_sfx_ex(sfx(3), 0, -5, nullptr, 12), 12);
  EXPECT_LT(mix_channels[12].ticks_left, 0);
  EXPECT_GT(CountingLock::takes, 0);
}

// Speed 2 and a count of 3 give ticks_left 6. The effect is still on after five ticks and gone
// after the sixth.
TEST_F(Control, NoteLimitEndsTheEffectAfterCountNotes) {
  cart->sfx[2].speed = 2;
  // read_pos at a full tick marks the current tick as already played, so counting begins with the
  // first tick advanced.
  mix_channels[0].read_pos = SFX_TICK_SAMPLES;
  ASSERT_EQ(vusk_play_sfx_ex(sfx(2), 0, 3, nullptr, 0), 0);
  ticks(0, 5);
  EXPECT_NE(mix_channels[0].sfx, nullptr);
  ticks(0, 1);
  EXPECT_EQ(mix_channels[0].sfx, nullptr);
}

// vusk_play_sfx first stops the effect wherever it plays (channels 3 and 9 here). It then starts
// the effect from note 0 on the automatic choice, channel 0, with no instrument cart.
TEST_F(Control, PlaySfxMovesAPlayingEffectAndLimitsOnlyNonLoopingOnes) {
  mix_channels[3].sfx = sfx(4);
  mix_channels[9].sfx = sfx(4);
  EXPECT_EQ(vusk_play_sfx(sfx(4)), 0);
  EXPECT_EQ(mix_channels[3].sfx, nullptr);
  EXPECT_EQ(mix_channels[9].sfx, nullptr);
  EXPECT_EQ(mix_channels[0].sfx, sfx(4));
  // A non-looping effect gets a finite limit. Effect 5 below, looping from note 2 to 4, gets none
  // and lands on channel 1 because 0 is busy.
  EXPECT_EQ(mix_channels[0].ticks_left, 32 * 16);
  EXPECT_EQ(mix_channels[0].cart, nullptr);

  cart->sfx[5].loop_start = 2;
  cart->sfx[5].loop_end = 4;
  EXPECT_EQ(vusk_play_sfx_cart(sfx(5), cart.get()), 1);
  EXPECT_LT(mix_channels[1].ticks_left, 0);
  EXPECT_EQ(mix_channels[1].cart, cart.get());

  // Null clears everything but the song.
  mix_channels[5].sfx = sfx(6);
  mix_channels[5].song = 1;
  // A null effect clears channels 0 and 1 but leaves song channel 5 alone, and still returns -1.
  EXPECT_EQ(vusk_play_sfx(nullptr), -1);
  EXPECT_EQ(mix_channels[0].sfx, nullptr);
  EXPECT_EQ(mix_channels[1].sfx, nullptr);
  EXPECT_EQ(mix_channels[5].sfx, sfx(6));
}

TEST_F(Control, StopsReleasesAndStopAll) {
  mix_channels[0].sfx = sfx(1);
  mix_channels[1].sfx = sfx(2);
  mix_channels[5].sfx = sfx(1);
  mix_channels[5].song = 1;
  mix_channels[6].sfx = sfx(3);
  mix_channels[6].song = 1;
  // Stopping a given effect clears every channel that plays it, song channels included. A null
  // effect clears only the channels not marked as song.
  vusk_stop_sfx(sfx(1));
  EXPECT_EQ(mix_channels[0].sfx, nullptr);
  EXPECT_EQ(mix_channels[5].sfx, nullptr);  // wherever it plays
  EXPECT_EQ(mix_channels[1].sfx, sfx(2));
  vusk_stop_sfx(nullptr);
  EXPECT_EQ(mix_channels[1].sfx, nullptr);
  EXPECT_EQ(mix_channels[6].sfx, sfx(3));

  mix_channels[2].loop_enabled = 1;
  // Releasing only turns looping off; channels 16 and -1 are ignored.
  vusk_release_looping_kuvo3_channel(2);
  EXPECT_EQ(mix_channels[2].loop_enabled, 0);
  vusk_release_looping_kuvo3_channel(16);
  vusk_release_looping_kuvo3_channel(-1);

  for (mix_channel_state &ch : mix_channels) ch.sfx = sfx(7);
  CountingLock::takes = 0;
  // Clearing all sixteen channels takes the lock once for the whole pass.
  vusk_stop_all_sounds();
  EXPECT_EQ(CountingLock::takes, 1);
  for (const mix_channel_state &ch : mix_channels) EXPECT_EQ(ch.sfx, nullptr);
}

TEST_F(Control, Queries) {
  EXPECT_EQ(vusk_get_kuvo3_channel_sfx(3), nullptr);
  EXPECT_EQ(vusk_get_kuvo3_channel_sfx(16), nullptr);
  EXPECT_EQ(vusk_get_kuvo3_channel_sfx(-1), nullptr);
  // With nothing playing, the note query gives -1 and song ticks read 0.
  EXPECT_EQ(vusk_get_sfx_playing_note(sfx(2)), -1);
  EXPECT_EQ(vusk_get_sfx_playing_note(nullptr), -1);
  EXPECT_EQ(vusk_any_sound_is_playing(), 0);
  EXPECT_EQ(vusk_get_kuvo3_song_ticks(), 0);

  cart->sfx[2].speed = 3;
  mix_channels[3].sfx = sfx(2);
  mix_channels[3].tick = 17;
  mix_channels[9].sfx = sfx(2);
  mix_channels[9].tick = 3;
  EXPECT_EQ(vusk_get_kuvo3_channel_sfx(3), sfx(2));
  // The note is tick divided by speed on the first channel found: 17 / 3 = 5 on channel 3, not 3 /
  // 3 = 1 on channel 9.
  EXPECT_EQ(vusk_get_sfx_playing_note(sfx(2)), 5);  // first channel
  EXPECT_EQ(vusk_sfx_is_playing(sfx(2)), 1);
  EXPECT_EQ(vusk_sfx_is_playing(sfx(1)), 0);
  EXPECT_EQ(vusk_any_sound_is_playing(), 1);

  mix_channels[4].song = 1;
  mix_channels[4].sfx = sfx(1);
  mix_channels[4].tick = 40;
  mix_channels[5].song = 1;  // no effect: not counted
  mix_channels[5].tick = 90;
  mix_channels[6].song = 1;
  mix_channels[6].sfx = sfx(1);
  mix_channels[6].tick = 41;
  // Song ticks are the largest tick among song channels that hold an effect: 41 from channel 6.
  // When every counted tick is negative, the result is 0.
  EXPECT_EQ(vusk_get_kuvo3_song_ticks(), 41);
  mix_channels[4].tick = mix_channels[6].tick = -5;
  EXPECT_EQ(vusk_get_kuvo3_song_ticks(), 0);
}

// Pattern 5 has effect 1 in its first column and 70 in the other three. Those three channels get
// no effect, yet they still take the pattern, register channels 0-3 and the 128-tick limit (32
// notes at speed 4), so all four reach the pattern end together.
TEST_F(Control, SongStartPlaysOneColumnAndKeepsFourCounting) {
  pattern(5, 1, 70, 70, 70);
  cart->sfx[1].speed = 4;
  vusk_state.song_pattern_count = 9;
  vusk_play_kuvo3_song(cart.get(), 5, 0);
  for (int i = 0; i < 4; i++) {
    const mix_channel_state &ch = mix_channels[4 + i];
    EXPECT_EQ(ch.song, 1);
    EXPECT_EQ(ch.song_pattern, 5);
    EXPECT_EQ(ch.cart, cart.get());
    EXPECT_EQ(ch.reg_channel, i);
    EXPECT_EQ(ch.ticks_left, 128);
    EXPECT_EQ(ch.tick, 0);
  }
  EXPECT_EQ(mix_channels[4].sfx, sfx(1));
  EXPECT_EQ(mix_channels[5].sfx, nullptr);
  // Starting a song resets the pattern counter, which reads 1 once a pattern has run.
  EXPECT_EQ(vusk_state.song_pattern_count, 0);
  EXPECT_EQ(vusk_song_pattern.load(), 5);
  EXPECT_EQ(fade_vol.load(), 0x10000);  // fade 0: full level at once
  EXPECT_EQ(vusk_music_is_playing(), 1);
  EXPECT_EQ(vusk_kuvo3_song_is_playing(cart.get()), 5);
  // A null cart matches whatever song plays; a different cart gets -1.
  EXPECT_EQ(vusk_kuvo3_song_is_playing(nullptr), 5);
  ccart other{};
  EXPECT_EQ(vusk_kuvo3_song_is_playing(&other), -1);

  // The song runs: one pattern later all four channels are on pattern 6.
  pattern(6, 2, 3, 70, 70);
  // A fresh channel first plays out its (silent) current tick.
  callback(129 * SFX_TICK_SAMPLES);
  // 129 ticks are the silent tick each fresh channel finishes first, then the 128 ticks of pattern
  // 5.
  for (int i = 0; i < 4; i++) EXPECT_EQ(mix_channels[4 + i].song_pattern, 6);
  EXPECT_EQ(mix_channels[4].sfx, sfx(2));
  EXPECT_EQ(mix_channels[5].sfx, sfx(3));
  EXPECT_EQ(vusk_state.song_pattern_count, 1);
}

// Pattern 64, pattern -1, pattern 7 (whose columns hold no effect) and a null cart each stop the
// running song without starting a new one.
TEST_F(Control, SongStartThatPlaysNothing) {
  pattern(5, 1, 2, 3, 4);
  pattern(7, 64, 70, 127, 65);
  struct Case {
    ccart *cart;
    int p;
  } cases[] = {{cart.get(), 64}, {cart.get(), -1}, {cart.get(), 7}, {nullptr, 5}};
  for (const Case &c : cases) {
    vusk_play_kuvo3_song(cart.get(), 5, 0);
    ASSERT_EQ(mix_channels[4].song, 1);
    vusk_play_kuvo3_song(c.cart, c.p, 0);
    for (int i = 4; i < 8; i++) EXPECT_EQ(mix_channels[i].song, 0) << c.p;
  }
  // Another cart's song is left alone; null stops every song.
  ccart other{};
  other.patterns[0][0] = 1;
  other.patterns[0][1] = other.patterns[0][2] = other.patterns[0][3] = 70;
  vusk_play_kuvo3_song(&other, 0, 0);
  // A start that plays nothing stops only this cart's song, so the other cart's song stays on
  // channel 4. Stopping this cart likewise leaves it running.
  vusk_play_kuvo3_song(cart.get(), 64, 0);
  EXPECT_EQ(mix_channels[4].song, 1);
  vusk_stop_kuvo3_song(cart.get());
  EXPECT_EQ(mix_channels[4].song, 1);
  vusk_stop_kuvo3_song(nullptr);
  EXPECT_EQ(mix_channels[4].song, 0);
  EXPECT_EQ(vusk_music_is_playing(), 0);
}

// Whether music plays is read from channel 4's song pattern: setting it to -1 is enough to report
// silence.
TEST_F(Control, MusicIsPlayingUntilTheSongStopsItsPattern) {
  pattern(0, 1, 70, 70, 70);
  vusk_play_kuvo3_song(cart.get(), 0, 0);
  EXPECT_EQ(vusk_music_is_playing(), 1);
  mix_channels[4].song_pattern = -1;
  EXPECT_EQ(vusk_music_is_playing(), 0);
}

// Creating a cart installs vusk_stop_cart_sounds as its stop hook. Destroying the cart clears
// every channel whose effect lies in its table (entries 3 and 63 here) or whose instrument or song
// cart is that cart. A channel of another cart stays.
TEST_F(Control, DestroyingACartStopsEveryChannelThatReadsIt) {
  ccart *doomed = vusk_create_kuvo3_cart();
  ASSERT_NE(doomed, nullptr);
  ASSERT_EQ(ccart_hooks.stop_sounds, &vusk_stop_cart_sounds);
  mix_channels[0].sfx = &doomed->sfx[3];  // its effect
  mix_channels[1].sfx = sfx(1);           // another cart's effect...
  mix_channels[1].cart = doomed;          // ...with it as instrument cart
  mix_channels[4].song = 1;               // its song, off column
  mix_channels[4].cart = doomed;
  mix_channels[9].sfx = &doomed->sfx[63];
  mix_channels[2].sfx = sfx(2);  // unrelated
  mix_channels[2].cart = cart.get();
  vusk_destroy_kuvo3_cart(doomed);
  for (int c : {0, 1, 4, 9}) {
    EXPECT_EQ(mix_channels[c].sfx, nullptr) << c;
    EXPECT_EQ(mix_channels[c].cart, nullptr) << c;
    EXPECT_EQ(mix_channels[c].song, 0) << c;
  }
  EXPECT_EQ(mix_channels[2].sfx, sfx(2));
  EXPECT_EQ(mix_channels[2].cart, cart.get());
}

TEST_F(Control, HooksForTheHostLoopAreFilled) {
  EXPECT_NE(vusk_hooks.cmusic_stop, nullptr);
  EXPECT_EQ(vusk_hooks.update_music_fading, &vusk_update_music_fading);
  pattern(0, 1, 70, 70, 70);
  vusk_play_kuvo3_song(cart.get(), 0, 0);
  // The installed stop hook, given length 0, stops the song at once.
  vusk_hooks.cmusic_stop(0);
  EXPECT_EQ(mix_channels[4].song, 0);
}

TEST_F(Control, DebugLinesGoToTheBackPage) {
  debug_kuvo3_channels();  // no back page: nothing to draw on
  vusk_text_init();
  cbitmap *page = vusk_create_bitmap(128, 160, 8);
  vusk_back_page = page;
  mix_channels[3].sfx = sfx(1);
  debug_kuvo3_channels();
  // One line a channel, 8 pixels apart.
  for (int line = 0; line < MIX_CHANNELS; line++) {
    int ink = 0;
    // Line n covers rows 2 + 8n to 2 + 8n + 5. Every channel line has ink, idle ones included, and
    // the 160-row page holds all sixteen.
    for (int y = 2 + line * 8; y < 2 + line * 8 + 6; y++)
      for (int x = 0; x < 128; x++) ink += page->rows[y][x] != 0;
    EXPECT_GT(ink, 0) << line;
  }
  vusk_back_page = nullptr;
  vusk_destroy_bitmap(page);
  vusk_text_exit();
}

}  // namespace
