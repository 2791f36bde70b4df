// The main thread drives every kind of sound-control call while SDL's dummy
// device runs the mixer callback on its own thread. Meant to be run under
// ThreadSanitizer too: ownership changes go through the counted lock and
// everything else the two threads share is a single whole word.
#include <SDL.h>

#include <atomic>

#include "extras/xm/vusk_xm.h"
#include "framework/core/vusk_hooks.h"
#include "sound/cmusic.h"
#include "sound/csound.h"
#include "sound/engine/sound_fixture.h"
#include "framework/core/k3_relaxed.h"
#include "sound/vusk_sound_control.h"

namespace {

using ControlThreads = SoundTest;

// Buffers the device has mixed, counted on its thread.
std::atomic<int> mixed_buffers = 0;
void count_mix(int16_t *, int) { mixed_buffers++; }

TEST_F(ControlThreads, MainThreadCallsWhileTheDeviceRenders) {
  cconfig.headless = 0;
  cconfig.mix_buffer_size = 256;
  for (int s = 0; s < CCART_SFX_COUNT; s++) {
    fill(s, 20 + s % 40, s % 8, 1 + s % 7, s % 8, s % 3 == 0);
    cart->sfx[s].speed = 1 + s % 5;
  }
  for (int p = 0; p < CCART_PATTERN_COUNT; p++) {
    for (int c = 0; c < 4; c++) cart->patterns[p][c] = (p * 7 + c * 13) % 70;
    cart->pattern_flags[p] = p % 9 == 8 ? 2 | (p % 2) : 0;
  }
  ASSERT_EQ(vusk_sound_init(22050, 1), 0);
  ASSERT_EQ(vusk_sound_inited.load(), 1);

  csound *sounds[4];
  for (int i = 0; i < 4; i++) {
    sounds[i] = vusk_create_sound(300 + 100 * i, 16);
    sounds[i]->loop = i & 1;
  }
  // A fixed number of rounds, a millisecond's pause every seventh, and on
  // until the device has mixed a number of buffers alongside them, however
  // busy the host.
  mixed_buffers = 0;
  vusk_sound_hooks.post_mix = count_mix;
  constexpr int ROUNDS = 1000, BUFFERS = 20;
  int round = 0;
  while (round < ROUNDS || mixed_buffers < BUFFERS) {
    csfx *e = &cart->sfx[round % 64];
    switch (round % 12) {
      case 0: vusk_play_sfx_ex(e, round % 32, round % 5, cart.get(), round % 6 - 1); break;
      case 1: vusk_play_sfx(e); break;
      case 2: vusk_play_kuvo3_song(cart.get(), round % 64, round % 3 * 50); break;
      case 3: vusk_stop_sfx(round % 2 ? e : nullptr); break;
      case 4: vusk_release_looping_kuvo3_channel(round % 16); break;
      case 5: cmusic_stop(nullptr, round % 4 * 30); break;
      case 6: vusk_play_sound(sounds[round % 4]); break;
      case 7: vusk_stop_sound(sounds[round % 4]); break;
      case 8: vusk_update_music_fading(); break;
      case 9: vusk_stop_kuvo3_song(cart.get()); break;
      case 10:
        if (round % 48 == 10) vusk_stop_all_sounds();
        break;
      case 11:
        regs.music_mask = round & 15;
        regs.reverb = round & 15;
        break;
    }
    // Queries, and pokes of single sound fields.
    vusk_get_kuvo3_channel_sfx(round % 16);
    vusk_get_sfx_playing_note(e);
    vusk_get_kuvo3_song_ticks();
    vusk_music_is_playing();
    vusk_sound_is_playing(sounds[round % 4]);
    k3_relaxed_store(e->notes[round % 32].pitch, round % 64);
    k3_relaxed_store(cart->patterns[round % 64][round % 4], round % 70);
    vusk_set_music_volume(round % 257);
    round++;
    SDL_Delay(round % 7 == 0 ? 1 : 0);
  }
  // A sound destroyed while it may be playing, and the cart's sounds stopped
  // as a cart would on its way out.
  for (csound *s : sounds) vusk_destroy_sound(s);
  vusk_stop_cart_sounds(cart.get());
  for (const mix_channel_state &ch : mix_channels) {
    EXPECT_EQ(ch.cart, nullptr);
    EXPECT_EQ(ch.sound, nullptr);
  }
  vusk_sound_exit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Calls that read what the audio thread writes without taking the lock, run
// many times while the device ends what it plays: under ThreadSanitizer a
// plain word on either side shows as a race.
class ControlPeeks : public SoundTest {
protected:
  void SetUp() override {
    SoundTest::SetUp();
    cconfig.headless = 0;
    cconfig.mix_buffer_size = 256;
    // The real XM player, whatever stand-in an earlier test left.
    vusk_xm_attach();
    ASSERT_EQ(vusk_sound_init(22050, 1), 0);
    ASSERT_EQ(vusk_sound_inited.load(), 1);
  }
  void TearDown() override {
    vusk_sound_exit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    vusk_sound_hooks.xm_player = saved_xm;
    SoundTest::TearDown();
  }
  const vusk_xm_player_ops saved_xm = vusk_sound_hooks.xm_player;
  // Runs peek until done() holds, a millisecond's pause every 100 calls,
  // for as long as the device takes to get there (the test's time limit
  // catches one that never does).
  template <typename Peek, typename Done>
  static bool spin(Peek peek, Done done) {
    for (unsigned i = 0;; i++) {
      peek();
      if (i % 100 == 99) {
        if (done()) return true;
        SDL_Delay(1);
      }
    }
  }
};

// With level and target at 0 the fade peeks at every channel's song flag,
// which the device clears on a channel whose sample sound ends.
TEST_F(ControlPeeks, FadePeekWhileSampleSoundsEnd) {
  cmusic_stop(nullptr, 0);
  csound *s = vusk_create_sound(64, 16);
  for (int round = 0; round < 10; round++) {
    vusk_play_sound(s);
    EXPECT_TRUE(spin(vusk_update_music_fading, [&] { return !vusk_sound_is_playing(s); }));
  }
  vusk_destroy_sound(s);
}

// The music query asks the XM player whether it plays after dropping the
// lock; the device clears that flag when a song without loop ends.
TEST_F(ControlPeeks, MusicQueryWhileAnXmSongEnds) {
  xm_module *m = vusk_create_xm();
  m->song_length = 1;
  m->tempo = 1;
  m->bpm = 65535;  // one tick a sample: 64 empty rows end in 64 samples
  cmusic *music = vusk_create_music();
  music->module = m;
  for (int round = 0; round < 10; round++) {
    cmusic_play(music, 0, 0, 0);
    EXPECT_TRUE(spin(vusk_music_is_playing, [] { return vusk_music_is_playing() == 0; }));
    vusk_audio_lock lock;
    EXPECT_EQ(xm_playing.order, 1) << "the device played the song to its end";
  }
  vusk_destroy_music(music);
}

}  // namespace
