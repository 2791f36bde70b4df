// sfx, music and the stat queries about what plays, on the mixer's channel
// state without an audio device.
#include "binding_fixture.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "sound/vusk_mixer.h"
#include "sound/vusk_sound_control.h"

namespace {

using Results = std::vector<std::string>;

// The fixture switches to channel mode 1 and silences the mixer. It fills the four channels of
// pattern 0 with effects 5 to 8, which the music test reads back.
class SoundBindingTest : public k3test::BindingTest {
protected:
  void SetUp() override {
    BindingTest::SetUp();
    // cconfig is global, so the mode is saved here and put back in TearDown.
    saved_mode = cconfig.console_channel_mode;
    cconfig.console_channel_mode = 1;
    vusk_stop_all_sounds();
    for (int i = 0; i < 4; i++) cart->patterns[0][i] = 5 + i;
  }
  void TearDown() override {
    vusk_stop_all_sounds();
    cconfig.console_channel_mode = saved_mode;
    BindingTest::TearDown();
  }
  int saved_mode = 0;
};

TEST_F(SoundBindingTest, EffectsStartStopAndReport) {
  // With nothing playing, each of these stat queries reads -1.
  EXPECT_EQ(run("return stat(16), stat(17), stat(20)"), (Results{"-1", "-1", "-1"}));
  // Channel 4 starts nothing, while channel 1 plays effect 3.
  run("sfx(3, 4)");
  EXPECT_EQ(vusk_sfx_is_playing(&cart->sfx[3]), 0);
  run("sfx(3, 1)");
  EXPECT_EQ(vusk_get_kuvo3_channel_sfx(1), &cart->sfx[3]);
  // stat(16 + n) names the effect on channel n and stat(20 + n) gives its position: effect 3 at 0
  // on channel 1.
  EXPECT_EQ(run("return stat(17), stat(21)"), (Results{"3", "0"}));
  run("sfx(70, 2, 40)");  // clamped to effect 63, offset 31
  EXPECT_EQ(vusk_get_kuvo3_channel_sfx(2), &cart->sfx[63]);
  EXPECT_EQ(one("return stat(22)"), "31");
  // A channel of -2 stops effect 3 wherever it plays.
  run("sfx(3, -2)");
  EXPECT_EQ(vusk_sfx_is_playing(&cart->sfx[3]), 0);
  // sfx(-1) with no channel empties channel 2 as well.
  run("sfx(-1)");
  EXPECT_EQ(vusk_get_kuvo3_channel_sfx(2), nullptr);
  run("sfx(9)");
  EXPECT_EQ(vusk_sfx_is_playing(&cart->sfx[9]), 1);
  // A played effect costs 16 cycles; sfx() with no arguments is charged nothing.
  EXPECT_EQ(cpu_after("sfx(9)"), 16);
  EXPECT_EQ(cpu_after("sfx()"), 0);
}

TEST_F(SoundBindingTest, SongsFromPatternsAndTheMusicMask) {
  EXPECT_EQ(run("return stat(24), stat(25), stat(26)"), (Results{"-1", "-1", "-1"}));
  run("music(-2, 0, 3)");  // clamped to pattern 0
  EXPECT_EQ(vusk_kuvo3_song_is_playing(cart), 0);
  // The music mask takes the third argument, 3, while the song does not play.
  EXPECT_EQ(pstate.audio.music_mask.load(), 3);
  EXPECT_EQ(run("return stat(24), stat(25)"), (Results{"0", "0"}));
  // Channel 0 is free: stat(16) reports the song's effect on channel 4.
  EXPECT_EQ(run("return stat(16), stat(19)"), (Results{"5", "8"}));
  // Stopping the music costs the same 16 cycles as an effect.
  EXPECT_EQ(cpu_after("music(-1)"), 16);
}

TEST_F(SoundBindingTest, AudioHoldEndsOutsideACart) {
  run("sfx(4, 0)");
  vusk_state.audio_hold = 1;
  pstate.run.cart_running = 1;
  run("music(-1)");
  // While a cart runs, stopping music leaves the audio hold on; once cart_running is 0, a stop
  // ends it.
  EXPECT_EQ(vusk_state.audio_hold, 1);
  pstate.run.cart_running = 0;
  run("sfx(-2, 0)");
  EXPECT_EQ(vusk_state.audio_hold, 0);
  EXPECT_EQ(vusk_any_sound_is_playing(), 0);
}

}  // namespace
