// The stand-alone forms of the rendering steps: whole-pitch steps without the
// clamp, and an instrument note worked out beside the channel.
#include <climits>

#include "sound_fixture.h"

namespace {

TEST(WholePitchStep, MatchesTheFineStepInsideTheClampAndGoesPastIt) {
  for (int p = -24; p <= 63; p++) {
    const int fine = get_dx_for_note_fine(p << 16);
    if (fine > 8 && fine < 32768) {
      EXPECT_EQ(get_dx_for_note(p), fine) << p;
    }
  }
  EXPECT_EQ(get_dx_for_note(33), 1307);
  EXPECT_EQ(get_dx_for_note(0), 194);
  EXPECT_EQ(get_dx_for_note(-60), 6);         // the fine step stops at 8
  EXPECT_EQ(get_dx_for_note(96), 3108 * 16);  // and at 32768
  EXPECT_EQ(get_dx_for_note(100000), INT_MAX);
}

using InstrumentNote = SoundTest;

TEST_F(InstrumentNote, NoCartIsReported) {
  mix_channel_state ch{};
  ch.sfx = &cart->sfx[1];
  sfx_osc_state osc{};
  osc.volume = 77;
  testing::internal::CaptureStdout();
  generate_sfx_inst_note(&ch, &osc);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "no cart!\n");
  EXPECT_EQ(osc.volume, 77);
}

TEST_F(InstrumentNote, AgreesWithTheRendererAndLeavesTheChannel) {
  // sfx 3 plays note 33 through instrument 2, whose notes are pitch 24
  // (the note's own pitch) at volume 7 with a slide to pitch 36 on note 2.
  cart->sfx[2].speed = 2;
  fill(2, 24, 3, 7);
  note(2, 2, 36, 4, 7, 1);
  fill(3, 33, 2, 5, 0, 1);
  for (int tick = 0; tick < 12; tick++) {
    mix_channel_state *ch = play(0, 3, 0, 32, cart.get());
    ch->tick = 5;  // inside note 0: the renderer keeps the instrument position
    ch->inst_tick = tick;
    sfx_osc_state expected = ch->osc;
    calculate_osc_state(ch, &expected);
    ch->inst_tick = tick;
    sfx_osc_state got = ch->osc;
    generate_sfx_inst_note(ch, &got);
    EXPECT_EQ(ch->inst_tick, tick);
    EXPECT_EQ(got.step, expected.step) << tick;
    EXPECT_EQ(got.volume, expected.volume) << tick;
    EXPECT_EQ(got.waveform, expected.waveform) << tick;
    EXPECT_EQ(got.pitch, expected.pitch) << tick;
  }
}

}  // namespace
