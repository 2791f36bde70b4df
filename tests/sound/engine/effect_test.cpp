// Sound effects on a channel: how long they live, their note effects, custom
// instruments and the crossfade between ticks.
#include <algorithm>
#include <functional>

#include "tests/sound/engine/sound_fixture.h"

namespace {

constexpr int TICK = SFX_TICK_SAMPLES;

class EffectLife : public SoundTest {};

struct SpeedCase {
  int speed, ticks;
};
class EffectSpeeds : public SoundTest, public ::testing::WithParamInterface<SpeedCase> {};

// Plays ticks-1 ticks with the effect still attached, then one more tick after which the channel
// has let it go, then checks the tick after that: it starts at the full peak, falls linearly to
// zero over the ramp, and everything after it is exactly 0.
TEST_P(EffectSpeeds, ThirtyTwoNotesThenAFadedTailThenExactZeros) {
  const SpeedCase c = GetParam();
  // The speed table puts 32 ticks per unit of speed on the 32 notes, with speed 0 lasting as long
  // as speed 1: 3 gives 96 and 16 gives 512.
  cart->sfx[1].speed = c.speed;
  fill(1, 33, 3, 5);
  mix_channel_state *ch = play(0, 1);
  const std::vector<int16_t> body = ticks(0, c.ticks - 1);
  EXPECT_EQ(ch->sfx, &cart->sfx[1]);
  ticks(0, 1);
  EXPECT_EQ(ch->sfx, nullptr) << "ends after " << c.ticks << " ticks";
  const std::vector<int16_t> tail = ticks(0, 1);
  // The peak of a volume-5 note on waveform 3: 5*256 = 1280, times 3/2 is 1920, scaled by
  // 6143/2048 to 5759. This is the same formula FadesShapeThePeakOfEveryTick uses.
  const int full = 1920 * 6143 / 2048;
  EXPECT_EQ(std::abs(tail[0]), full);
  // The tail falls by a 64th of the peak per sample, e.g. i=32 gives 32*5759/64 = 2879.
  for (int i = 0; i < SFX_RAMP_SAMPLES; i++) ASSERT_EQ(std::abs(tail[i]), (64 - i) * full / 64) << i;
  for (int i = SFX_RAMP_SAMPLES; i < TICK; i++) ASSERT_EQ(tail[i], 0) << i;
  for (int16_t v : ticks(0, 20)) ASSERT_EQ(v, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, EffectSpeeds,
                         ::testing::Values(SpeedCase{0, 32}, SpeedCase{1, 32}, SpeedCase{3, 96}, SpeedCase{16, 512}));

// Both effects get identical notes. Reseeding before each render gives any random-driven waveform
// the same sequence, so 40 ticks, past the end of the notes, must match sample for sample.
TEST_F(EffectLife, SpeedZeroSoundsExactlyLikeSpeedOne) {
  cart->sfx[1].speed = 0;
  cart->sfx[2].speed = 1;
  for (int n = 0; n < 32; n++) {
    note(1, n, n * 2, n & 7, 1 + n % 7, n % 6);
    note(2, n, n * 2, n & 7, 1 + n % 7, n % 6);
  }
  play(0, 1);
  play(1, 2);
  vusk_srand(7);
  const std::vector<int16_t> a = ticks(0, 40);
  vusk_srand(7);
  const std::vector<int16_t> b = ticks(1, 40);
  EXPECT_EQ(a, b);
}

// How many ticks an effect started without a note count stays on its channel.
struct EndCase {
  const char *name;
  // setup writes notes into the cart before play. ticks_alive counts the ticks rendered until
  // ch->sfx clears.
  std::function<void(SoundTest *, ccart *)> setup;
  int ticks_alive;
};

class EffectEnd : public SoundTest, public ::testing::WithParamInterface<EndCase> {
public:
  // Lets the setup functions, which only hold a SoundTest pointer, write notes by casting to
  // EffectEnd.
  void set(int s, int n, int pitch, int wave, int vol, int effect) { note(s, n, pitch, wave, vol, effect); }
};

TEST_P(EffectEnd, EndsWhenNothingAudibleIsLeft) {
  cart->sfx[1].speed = 4;
  GetParam().setup(this, cart.get());
  // Speed 4 with a note count of 0. The loop stops at 400 ticks, so an effect that never ends
  // fails on the count instead of hanging.
  mix_channel_state *ch = play(0, 1, 0, 0);
  int alive = 0;
  while (alive < 400 && ch->sfx) {
    ticks(0, 1);
    alive++;
  }
  EXPECT_EQ(alive, GetParam().ticks_alive) << GetParam().name;
}

// Notes 0-9 at pitch 30, volume 5, no effect. The effect then ends on the first tick of note 10:
// 10 notes x 4 ticks = 40, plus that tick, gives 41.
void ten_notes(SoundTest *t, ccart *) {
  for (int n = 0; n < 10; n++) static_cast<EffectEnd *>(t)->set(1, n, 30, 0, 5, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, EffectEnd,
                         ::testing::Values(EndCase{"silent effect", [](SoundTest *, ccart *) {}, 1},
                                           EndCase{"ten notes: ends on the first tick of note 10", ten_notes, 41},
                                           EndCase{"a slide on silent note 10 keeps it going through that note",
                                                   [](SoundTest *t, ccart *c) {
                                                     // Note 10 gets volume 0 with effect 1, a slide. That
                                                     // carries the effect through note 10: 11 notes x 4 =
                                                     // 44 ticks, plus the first tick of note 11, gives
                                                     // 45.
                                                     ten_notes(t, c);
                                                     static_cast<EffectEnd *>(t)->set(1, 10, 30, 0, 0, 1);
                                                   },
                                                   45},
                                           EndCase{"a slide on note 31 does not",
                                                   [](SoundTest *t, ccart *) {
                                                     // Only notes 30 and 31 are set. The slide on silent
                                                     // note 31 does not extend the effect, so it ends on
                                                     // the first tick of note 31: 31 x 4 + 1 = 125.
                                                     static_cast<EffectEnd *>(t)->set(1, 30, 30, 0, 5, 0);
                                                     static_cast<EffectEnd *>(t)->set(1, 31, 30, 0, 0, 1);
                                                   },
                                                   125},
                                           EndCase{"loop start equal to loop end does not loop",
                                                   [](SoundTest *t, ccart *c) {
                                                     for (int n = 0; n < 32; n++)
                                                       static_cast<EffectEnd *>(t)->set(1, n, 30, 0, 5, 0);
                                                     // With loop_start equal to loop_end, the 32 notes
                                                     // run once: 32 x 4 = 128 ticks, plus the tick on
                                                     // which it ends, gives 129.
                                                     c->sfx[1].loop_start = c->sfx[1].loop_end = 8;
                                                   },
                                                   129}),
                         [](const ::testing::TestParamInfo<EndCase> &info) {
                           // Instances are named by index because the case names hold spaces and
                           // punctuation, which gtest parameter names cannot contain.
                           return "case" + std::to_string(info.index);
                         });

TEST_F(EffectLife, LoopRepeatsItsNotesUntilReleasedThenStaysSilentlyOnItsChannel) {
  cart->sfx[1].speed = 2;
  cart->sfx[1].loop_start = 8;
  cart->sfx[1].loop_end = 16;
  for (int n = 0; n < 32; n++) note(1, n, n, 3, 4);
  mix_channel_state *ch = play(0, 1, 0, 0);
  std::vector<int> heard;
  for (int i = 0; i < 80; i++) {
    ticks(0, 1);
    heard.push_back(ch->osc.raw_note_pitch);
  }
  for (int i = 0; i < 80; i++) {
    // Expected note per tick. Ticks 0-31 walk notes 0-15 at speed 2. From tick 32 the position
    // wraps back every 16 ticks into notes 8-15, e.g. tick 45 gives 16+29%16 = 29, which is note
    // 14.
    const int t = i < 32 ? i : 16 + (i - 16) % 16;
    ASSERT_EQ(heard[i], t / 2) << "tick " << i;
  }
  ch->loop_enabled = 0;  // released: the rest of the notes, then silence
  heard.clear();
  for (int i = 0; i < 400; i++) {
    ticks(0, 1);
    heard.push_back(ch->osc.raw_note_pitch);
  }
  // Tick 80 lands on the loop start again (16+64%16 = 16, note 8). From there each note lasts 2
  // ticks, so index 47 is note 8+47/2 = 31.
  EXPECT_EQ(heard[0], 8);
  EXPECT_EQ(heard[47], 31);
  // After its last note the effect stays attached to the channel but renders only zeros.
  EXPECT_EQ(ch->sfx, &cart->sfx[1]);
  for (int16_t v : ticks(0, 10)) ASSERT_EQ(v, 0);
}

TEST_F(EffectLife, NoteCountFromAFirstNote) {
  cart->sfx[1].speed = 2;
  for (int n = 0; n < 32; n++) note(1, n, n, 3, 4);
  // The first note is 4 and three notes play at speed 2, so each is heard for two ticks. The loop
  // stops once the channel drops the effect.
  mix_channel_state *ch = play(0, 1, 4, 3);
  std::vector<int> heard;
  while (ch->sfx) {
    ticks(0, 1);
    heard.push_back(ch->osc.raw_note_pitch);
  }
  EXPECT_EQ(heard, (std::vector<int>{4, 4, 5, 5, 6, 6}));
}

// Note effects, checked tick by tick on the oscillator the tick was rendered with.
class NoteEffects : public SoundTest {
protected:
  // Runs `count` ticks of sfx 1 on channel 0 and calls check(tick) after each.
  void each_tick(int count, const std::function<void(int, const sfx_osc_state &, const std::vector<int16_t> &)> &check,
                 ccart *inst = nullptr) {
    // Plays all 32 notes from note 0, with inst passed to play. The Instrument tests pass the cart
    // here so that custom-instrument notes can reach their instrument sfx.
    play(0, 1, 0, 32, inst);
    for (int t = 0; t < count; t++) {
      const std::vector<int16_t> block = ticks(0, 1);
      // The oscillator read after the tick is the one that rendered it.
      check(t, mix_channels[0].osc, block);
    }
  }
};

TEST_F(NoteEffects, SlideOnNoteZeroStartsFromPitch24) {
  cart->sfx[1].speed = 8;
  note(1, 0, 36, 3, 7, 1);
  each_tick(8, [](int t, const sfx_osc_state &o, const std::vector<int16_t> &) {
    // Pitches are in 16.16 fixed point. The slide runs linearly from 24 to 36 over 8 ticks, so
    // tick 4 is 30<<16. Volume 7 becomes 1792, which is 7*256.
    EXPECT_EQ(o.pitch, ((24 << 16) * (8 - t) + t * (36 << 16)) / 8) << t;
    EXPECT_EQ(o.step, get_dx_for_note_fine(o.pitch)) << t;
    EXPECT_EQ(o.volume, 1792) << t;
  });
}

TEST_F(NoteEffects, SlideFromThePreviousNotesPitchAndVolume) {
  cart->sfx[1].speed = 4;
  note(1, 0, 20, 3, 3);
  note(1, 1, 30, 3, 7, 1);
  each_tick(8, [](int t, const sfx_osc_state &o, const std::vector<int16_t> &) {
    // The first four ticks are note 0. From tick 4, u counts into note 1's slide: u=2 gives pitch
    // 25<<16 and volume (3584+1536)/4 = 1280, halfway from 768 (volume 3) to 1792.
    if (t < 4) return;
    const int u = t - 4;
    EXPECT_EQ(o.pitch, ((20 << 16) * (4 - u) + u * (30 << 16)) / 4) << t;
    EXPECT_EQ(o.volume, (u * 1792 + 768 * (4 - u)) / 4) << t;
  });
}

TEST_F(NoteEffects, FadesShapeThePeakOfEveryTick) {
  for (int effect : {4, 5}) {
    // SetUp() runs again so the second effect starts from a fresh cart and fresh channels.
    SetUp();
    cart->sfx[1].speed = 8;
    note(1, 0, 33, 3, 7, effect);
    each_tick(8, [effect](int t, const sfx_osc_state &, const std::vector<int16_t> &b) {
      // Effect 4 ramps the volume up from 0 and effect 5 ramps it down from 1792. For effect 4 at
      // tick 4: 896*3/2 = 1344, then *6143/2048 = 4031. The first SFX_RAMP_SAMPLES are skipped
      // because they hold the crossfade.
      const int volume = effect == 4 ? t * 1792 / 8 : 1792 * (8 - t) / 8;
      const int peak = volume * 3 / 2 * 6143 / 2048;
      for (int i = SFX_RAMP_SAMPLES; i < TICK; i++)
        ASSERT_EQ(std::abs(b[i]), peak) << "effect " << effect << " tick " << t;
    });
  }
}

struct ArpCase {
  // every is the number of ticks per arpeggio note. Effect 6 steps every 2 ticks at speeds up to 8
  // and every 4 above that. Effect 7 steps twice as slowly.
  int effect, speed, every;
};
class Arpeggio : public NoteEffects, public ::testing::WithParamInterface<ArpCase> {};

TEST_P(Arpeggio, StepsThroughItsGroupOfFourNotes) {
  const ArpCase c = GetParam();
  const int pitches[8] = {24, 28, 31, 36, 40, 43, 47, 52};
  cart->sfx[1].speed = c.speed;
  for (int n = 0; n < 8; n++) note(1, n, pitches[n], 0, 5, c.effect);
  each_tick(8 * c.speed, [&](int t, const sfx_osc_state &o, const std::vector<int16_t> &) {
    // group rounds the note index down to a multiple of 4, and every picks the note within the
    // group. Effect 6 at speed 4, tick 17: group 4, (17/2)&3 = 0, so pitch 40.
    const int group = (t / c.speed) & 0x1c;
    ASSERT_EQ(o.pitch, pitches[group + ((t / c.every) & 3)] << 16) << "tick " << t;
  });
}

INSTANTIATE_TEST_SUITE_P(Table, Arpeggio,
                         ::testing::Values(ArpCase{6, 4, 2}, ArpCase{6, 8, 2}, ArpCase{6, 9, 4}, ArpCase{6, 12, 4},
                                           ArpCase{7, 4, 4}, ArpCase{7, 8, 4}, ArpCase{7, 9, 8}, ArpCase{7, 12, 8}));

TEST_F(NoteEffects, VibratoOnTheNote) {
  // Vibrato factors are in 1/128 units, each held for 2 ticks, giving a 16-tick cycle. 1307 is
  // pitch 33's step, so tick 4 gives 1307*130>>7 = 1327.
  static const int one[8] = {128, 129, 130, 129, 128, 127, 126, 127};
  cart->sfx[1].speed = 32;
  note(1, 0, 33, 3, 5, 2);
  each_tick(32, [](int t, const sfx_osc_state &o, const std::vector<int16_t> &) {
    EXPECT_EQ(o.step, 1307 * one[(t >> 1) & 7] >> 7) << t;
  });
}

TEST_F(NoteEffects, VibratoOnBothNoteAndInstrumentIsDeeper) {
  // Twice the swing of the note-only table: the note's vibrato and the instrument's vibrato add.
  static const int both[8] = {128, 130, 132, 130, 128, 126, 124, 126};
  fill(0, 24, 3, 7, 2);  // instrument 0: vibrato
  cart->sfx[1].speed = 32;
  // Wave 0 with a last argument of 1 makes sfx 0 the note's instrument, which is where waveform 3
  // comes from.
  note(1, 0, 33, 0, 7, 2, 1);
  each_tick(
      32,
      [](int t, const sfx_osc_state &o, const std::vector<int16_t> &) {
        EXPECT_EQ(o.step, 1307 * both[(t >> 1) & 7] >> 7) << t;
        EXPECT_EQ(o.waveform, 3);
      },
      cart.get());
}

TEST_F(NoteEffects, DropLowersTheStepOverTheNote) {
  cart->sfx[1].speed = 8;
  note(1, 0, 33, 3, 5, 3);
  each_tick(8, [](int t, const sfx_osc_state &o, const std::vector<int16_t> &b) {
    // The step falls linearly from 1307 over the note's 8 ticks. Zero crossings check the audio
    // itself: about two per cycle, at step/65536 cycles per sample, over the samples after the
    // ramp.
    EXPECT_EQ(o.step, 1307 * (8 - t) / 8) << t;
    int crossings = 0;
    for (int i = SFX_RAMP_SAMPLES + 1; i < TICK; i++) crossings += (b[i - 1] < 0) != (b[i] < 0);
    EXPECT_NEAR(crossings, 2.0 * 1307 * (8 - t) / 8 * (TICK - SFX_RAMP_SAMPLES) / 65536, 1.5) << t;
  });
}

TEST_F(NoteEffects, InstrumentDropUsesItsOwnSpeed) {
  cart->sfx[0].speed = 4;
  fill(0, 24, 3, 7, 3);
  cart->sfx[1].speed = 16;
  note(1, 0, 33, 0, 7, 0, 1);
  each_tick(
      8,
      [](int t, const sfx_osc_state &o, const std::vector<int16_t> &) {
        // The instrument's speed of 4 restarts its drop every 4 ticks even though sfx 1 runs at
        // 16. Tick 5 gives (4-1)*256/4 = 192, then 1307*192/256 = 980.
        EXPECT_EQ(o.step, 1307 * ((4 - t % 4) * 256 / 4) / 256) << t;
      },
      cart.get());
}

class Instrument : public NoteEffects {};

TEST_F(Instrument, PitchIsRelativeToPitch24AndVolumesMultiply) {
  struct Case {
    int inst_pitch, inst_volume, step, volume, raw_pitch;
  };
  // The instrument's pitch is applied relative to 24: 33+(36-24) = 45, 33+(12-24) = 21, 33-24 = 9.
  // The note's volume 4 gives 1024, and an instrument volume below 7 scales it in 1792ths.
  for (const Case c : {Case{24, 7, 1307, 1024, 33}, Case{36, 7, get_dx_for_note_fine(45 << 16), 1024, 45},
                       Case{12, 3, get_dx_for_note_fine(21 << 16), 1024 * 768 / 1792, 21},
                       Case{0, 7, get_dx_for_note_fine(9 << 16), 1024, 9}}) {
    SetUp();
    fill(0, c.inst_pitch, 1, c.inst_volume);
    cart->sfx[1].speed = 8;
    note(1, 0, 33, 0, 4, 0, 1);
    each_tick(
        1,
        [&](int, const sfx_osc_state &o, const std::vector<int16_t> &) {
          EXPECT_EQ(o.step, c.step) << c.inst_pitch;
          EXPECT_EQ(o.volume, c.volume) << c.inst_pitch;
          EXPECT_EQ(o.raw_pitch, c.raw_pitch) << c.inst_pitch;
          EXPECT_EQ(o.waveform, 1);
        },
        cart.get());
  }
}

TEST_F(Instrument, NegativePitchesPlayAnOctaveDown) {
  fill(0, 12, 2, 7);  // an octave under the reference pitch
  cart->sfx[1].speed = 8;
  note(1, 0, 0, 0, 7, 0, 1);
  each_tick(
      1,
      [](int, const sfx_osc_state &o, const std::vector<int16_t> &) {
        // Note pitch 0 played through an instrument at 12 lands 12 under pitch 0. Step 97 is half
        // of pitch 0's step of 194, one octave down.
        EXPECT_EQ(o.pitch, -(12 << 16));
        EXPECT_EQ(o.step, get_dx_for_note_fine(-(12 << 16)));
        EXPECT_EQ(o.step, 97);
      },
      cart.get());
}

TEST_F(Instrument, LoopsItsOwnNotes) {
  // The instrument has speed 1 and loops notes 2-3. sfx 1 at speed 32 holds its note 0 for all 10
  // ticks, so only the instrument's position moves: 0,1,2,3, then 2,3 repeated.
  cart->sfx[0].speed = 1;
  cart->sfx[0].loop_start = 2;
  cart->sfx[0].loop_end = 4;
  for (int n = 0; n < 32; n++) note(0, n, 24 + n, 3, 7);
  cart->sfx[1].speed = 32;
  note(1, 0, 24, 0, 7, 0, 1);
  std::vector<int> heard;
  each_tick(
      10, [&](int, const sfx_osc_state &o, const std::vector<int16_t> &) { heard.push_back(o.raw_pitch - 24); },
      cart.get());
  EXPECT_EQ(heard, (std::vector<int>{0, 1, 2, 3, 2, 3, 2, 3, 2, 3}));
}

struct ContinueCase {
  // Fields, in order: the note's index and effect; whether the previous waveform and pitch match
  // this note's; whether this is the note's first tick; and whether the instrument position must
  // survive.
  int note_index, effect, same_wave, same_pitch, at_start, continues;
};
class InstrumentContinues : public SoundTest, public ::testing::WithParamInterface<ContinueCase> {};

TEST_P(InstrumentContinues, OrRestarts) {
  const ContinueCase c = GetParam();
  fill(0, 24, 3, 7);
  cart->sfx[1].speed = 4;
  note(1, c.note_index, 30, 0, 5, c.effect, 1);
  mix_channel_state *ch = play(0, 1, 0, 32, cart.get());
  // At speed 4, note k starts at tick 4k. prev_waveform 0 matches the note's instrument index 0,
  // and prev_pitch 30 matches its pitch. inst_tick 5 is a marker: if it stays 5 the instrument
  // carried on, if it becomes 0 it restarted.
  ch->tick = c.note_index * 4 + (c.at_start ? 0 : 1);
  ch->prev_waveform = c.same_wave ? 0 : 1;
  ch->prev_pitch = c.same_pitch ? 30 : 29;
  ch->inst_tick = 5;
  calculate_osc_state(ch, &ch->osc);
  EXPECT_EQ(ch->inst_tick, c.continues ? 5 : 0);
}

// In this table, a different waveform restarts the instrument in every case, and the one case off
// a note's first tick carries on even at a new pitch.
INSTANTIATE_TEST_SUITE_P(Table, InstrumentContinues,
                         ::testing::Values(ContinueCase{0, 1, 1, 0, 1, 1}, ContinueCase{0, 3, 1, 0, 1, 1},
                                           ContinueCase{0, 0, 1, 1, 1, 0}, ContinueCase{0, 1, 0, 0, 1, 0},
                                           ContinueCase{3, 1, 1, 0, 1, 1}, ContinueCase{3, 3, 1, 0, 1, 1},
                                           ContinueCase{3, 3, 1, 1, 1, 0}, ContinueCase{3, 0, 1, 1, 1, 1},
                                           ContinueCase{3, 2, 1, 1, 1, 1}, ContinueCase{3, 4, 1, 1, 1, 0},
                                           ContinueCase{3, 0, 1, 0, 1, 0}, ContinueCase{3, 0, 0, 1, 1, 0},
                                           ContinueCase{3, 0, 1, 0, 0, 1}));

TEST_F(Instrument, APlainNoteResetsTheInstrumentTick) {
  cart->sfx[1].speed = 4;
  note(1, 0, 30, 3, 5);
  mix_channel_state *ch = play(0, 1, 0, 32, cart.get());
  ch->inst_tick = 9;
  // A note without the custom-instrument flag resets inst_tick, even when a cart is given.
  calculate_osc_state(ch, &ch->osc);
  EXPECT_EQ(ch->inst_tick, 0);
}

TEST_F(EffectLife, CrossfadeBlendsTheOldOscillatorIntoTheNew) {
  cart->sfx[1].speed = 1;
  note(1, 0, 33, 3, 7);
  note(1, 1, 40, 0, 5);
  play(0, 1);
  const std::vector<int16_t> got = ticks(0, 2);

  // Rebuilds both ticks by hand. Volume 7 becomes 1792, volume 5 becomes 1280, and 1307 is pitch
  // 33's step.
  sfx_osc_state a{};
  a.waveform = 3, a.volume = 1792, a.step = 1307;
  int16_t first[TICK], ramp[64], second[TICK];
  mix_osc_tick(&a, first, TICK);
  // The copies are taken after the first tick is rendered, so old and b continue the phase where a
  // stopped. old is the outgoing oscillator, heard for 64 samples in the second tick.
  sfx_osc_state old = a, b = a;
  b.waveform = 0, b.volume = 1280, b.step = get_dx_for_note_fine(40 << 16);
  mix_osc_tick(&b, second, TICK);
  mix_osc_tick(&old, ramp, 64);
  for (int i = 0; i < TICK; i++) {
    // The first tick fades in from silence. The second weighs the new oscillator against the old
    // one by i/64 for 64 samples.
    ASSERT_EQ(got[i], i < 64 ? i * first[i] / 64 : first[i]) << i;
    ASSERT_EQ(got[TICK + i], i < 64 ? (i * second[i] + (64 - i) * ramp[i]) / 64 : second[i]) << i;
  }
}

TEST_F(EffectLife, APokedNoteIsHeardFromTheNextTick) {
  cart->sfx[1].speed = 16;
  fill(1, 33, 3, 5);
  mix_channel_state *ch = play(0, 1);
  // Speed 16 keeps note 0 playing for 16 ticks, so a pitch written after tick 2 is heard on the
  // very next tick.
  ticks(0, 2);
  EXPECT_EQ(ch->osc.step, 1307);
  cart->sfx[1].notes[0].pitch = 45;
  ticks(0, 1);
  EXPECT_EQ(ch->osc.step, get_dx_for_note_fine(45 << 16));
}

}  // namespace
