// Sound control on the main thread: channel choice, starts and stops, songs,
// queries and the music fade.
#include "sound/vusk_sound_control.h"

#include <climits>
#include <stdio.h>

#include "cart/cart_hooks.h"
#include "cart/ccart.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_util.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_font.h"
#include "sound/cmusic.h"
#include "sound/csound.h"
#include "sound/k3_audio_regs.h"
#include "framework/core/k3_relaxed.h"
#include "sound/k3_sfx.h"
#include "sound/vusk_mixer.h"
#include "sound/vusk_sound_seams.h"

int fade0 = 0;
int fade1 = 0;
int64_t fade_start_t = 0;
int fade_len = 0;

namespace {

inline bool idle(const mix_channel_state &ch) { return !ch.sound && !ch.sfx && !ch.song; }

inline int music_mask() {
  const k3_audio_regs *regs = k3_sound_regs.load(std::memory_order_acquire);
  return regs ? regs->music_mask.load(std::memory_order_relaxed) : 0;
}

inline bool console_mode() { return cconfig.console_channel_mode != 0; }

inline int raw_speed(const csfx *sfx) { return k3_relaxed_load(sfx->speed); }

inline bool loops(const csfx *sfx) { return k3_relaxed_load(sfx->loop_start) < k3_relaxed_load(sfx->loop_end); }

// The cart channels 0-3 with their song partners 4-7 and the music mask.
int choose_console_channel() {
  const int mask = music_mask();
  for (int i = 0; i < 4; i++)
    if (idle(mix_channels[i]) && idle(mix_channels[i + 4])) return i;
  for (int i = 0; i < 4; i++)
    if (idle(mix_channels[i]) && !mix_channels[i + 4].sound && !mix_channels[i + 4].sfx && !(mask >> i & 1)) return i;
  for (int i = 0; i < 4; i++)
    if (idle(mix_channels[i]) && !(mask >> i & 1)) return i;
  // Replace the quickest effect; on equal speeds the higher channel.
  int best = -1, best_speed = 0;
  for (int i = 0; i < 4; i++) {
    const csfx *cur = mix_channels[i].sfx;
    if (!cur || ((mask >> i & 1) && !idle(mix_channels[i + 4]))) continue;
    const int s = raw_speed(cur);
    if (best < 0 || s <= best_speed) {
      best = i;
      best_speed = s;
    }
  }
  return best;
}

// Channels 8-15, when the console does not own the channel layout.
int choose_general_channel() {
  for (int i = 8; i < MIX_CHANNELS; i++)
    if (idle(mix_channels[i])) return i;
  int best = -1, best_speed = 0;
  for (int i = 8; i < MIX_CHANNELS; i++) {
    const csfx *cur = mix_channels[i].sfx;
    if (!cur || mix_channels[i].song) continue;
    const int s = raw_speed(cur);
    if (best < 0 || s < best_speed) {
      best = i;
      best_speed = s;
    }
  }
  return best;
}

void start_effect(int c, csfx *sfx, int first, int count, ccart *inst_cart) {
  mix_channel_state &ch = mix_channels[c];
  const int s = k3_sfx_speed(sfx);
  ch.tick = vusk_saturate_int(static_cast<int64_t>(first) * s);
  ch.sfx = sfx;
  ch.cart = inst_cart;
  ch.ticks_left = vusk_saturate_int(static_cast<int64_t>(s) * (count == 0 ? -1 : count));
  ch.reg_channel = c & 3;
  k3_relaxed_store(ch.song, 0);
  ch.loop_enabled = 1;
  // Read position and oscillator stay: the effect starts at the channel's
  // next tick boundary with the usual crossfade.
}

void clear_song_channels(const ccart *cart) {
  for (mix_channel_state &ch : mix_channels)
    if (ch.song && (!cart || ch.cart == cart)) mix_channel_clear(&ch);
}

// Whether a song channel or the framework music may still sound. A peek
// without the lock at words both threads store whole: once silenced, only
// this thread starts either again.
bool music_may_sound() {
  for (const mix_channel_state &ch : mix_channels)
    if (k3_relaxed_load(ch.song)) return true;
  return vusk_sound_hooks.xm_player.playing && vusk_sound_hooks.xm_player.playing();
}

// Level and target both 0: songs and framework music stop.
void silence_music() {
  vusk_audio_lock lock;
  if (vusk_sound_hooks.xm_player.stop) vusk_sound_hooks.xm_player.stop(0);
  clear_song_channels(nullptr);
}

bool sfx_of_cart(const csfx *sfx, const ccart *cart) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(sfx);
  const uintptr_t lo = reinterpret_cast<uintptr_t>(&cart->sfx[0]);
  const uintptr_t hi = reinterpret_cast<uintptr_t>(&cart->sfx[CCART_SFX_COUNT]);
  return p >= lo && p < hi;
}

}  // namespace

int vusk_play_sfx_ex(csfx *sfx, int first, int count, ccart *inst_cart, int channel) {
  if (channel < -1 || channel >= MIX_CHANNELS) return -1;
  vusk_audio_lock lock;
  if (!sfx) {
    if (channel >= 0) {
      mix_channel_clear(&mix_channels[channel]);
    } else {
      const int n = console_mode() ? 4 : MIX_CHANNELS;
      for (int i = 0; i < n; i++) mix_channel_clear(&mix_channels[i]);
    }
    return -1;
  }
  int c = channel;
  if (c < 0) c = console_mode() ? choose_console_channel() : choose_general_channel();
  if (c < 0) return -1;
  start_effect(c, sfx, first, count, inst_cart);
  return c;
}

int vusk_play_sfx_cart(csfx *sfx, ccart *inst_cart) {
  vusk_audio_lock lock;
  if (!sfx) {
    for (mix_channel_state &ch : mix_channels)
      if (!ch.song) mix_channel_clear(&ch);
    return -1;
  }
  vusk_stop_sfx(sfx);
  return vusk_play_sfx_ex(sfx, 0, loops(sfx) ? -1 : 32, inst_cart, -1);
}

int vusk_play_sfx(csfx *sfx) { return vusk_play_sfx_cart(sfx, nullptr); }

void vusk_stop_sfx(csfx *sfx) {
  vusk_audio_lock lock;
  for (mix_channel_state &ch : mix_channels)
    if (sfx ? ch.sfx == sfx : !ch.song) mix_channel_clear(&ch);
}

void vusk_stop_kuvo3_song(ccart *cart) {
  vusk_audio_lock lock;
  clear_song_channels(cart);
}

void vusk_stop_cart_sounds(ccart *cart) {
  if (!cart) return;
  vusk_audio_lock lock;
  for (mix_channel_state &ch : mix_channels)
    if (ch.cart == cart || (ch.sfx && sfx_of_cart(ch.sfx, cart))) mix_channel_clear(&ch);
}

void vusk_release_looping_kuvo3_channel(int n) {
  if (n < 0 || n >= MIX_CHANNELS) return;
  vusk_audio_lock lock;
  mix_channels[n].loop_enabled = 0;
}

void vusk_stop_all_sounds() {
  // Under the lock, unlike the single-word settings: a channel cleared in
  // the middle of a tick would leave the renderer half way through a note
  // of an effect it no longer holds.
  vusk_audio_lock lock;
  for (mix_channel_state &ch : mix_channels) mix_channel_clear(&ch);
}

csfx *vusk_get_kuvo3_channel_sfx(int n) {
  if (n < 0 || n >= MIX_CHANNELS) return nullptr;
  vusk_audio_lock lock;
  return mix_channels[n].sfx;
}

// The queries read fields the callback writes, so they take the lock too.
int vusk_get_sfx_playing_note(csfx *sfx) {
  if (!sfx) return -1;
  vusk_audio_lock lock;
  for (const mix_channel_state &ch : mix_channels)
    if (ch.sfx == sfx) return ch.tick / k3_sfx_speed(sfx);
  return -1;
}

int vusk_get_kuvo3_song_ticks() {
  vusk_audio_lock lock;
  int ticks = 0;
  for (const mix_channel_state &ch : mix_channels)
    if (ch.sfx && ch.song && ch.tick > ticks) ticks = ch.tick;
  return ticks;
}

int vusk_sfx_is_playing(csfx *sfx) {
  if (!sfx) return 0;
  vusk_audio_lock lock;
  for (const mix_channel_state &ch : mix_channels)
    if (ch.sfx == sfx) return 1;
  return 0;
}

int vusk_kuvo3_song_is_playing(ccart *cart) {
  vusk_audio_lock lock;
  for (const mix_channel_state &ch : mix_channels)
    if (ch.song && (!cart || ch.cart == cart)) return ch.song_pattern;
  return -1;
}

int vusk_any_sound_is_playing() {
  vusk_audio_lock lock;
  for (const mix_channel_state &ch : mix_channels)
    if (ch.sfx || ch.sound) return 1;
  return 0;
}

int vusk_music_is_playing() {
  {
    vusk_audio_lock lock;
    for (const mix_channel_state &ch : mix_channels)
      if (ch.song && ch.cart) return ch.song_pattern != -1;
  }
  if (!vusk_get_current_music()) return 0;
  if (!vusk_sound_hooks.xm_player.playing || !vusk_sound_hooks.xm_player.playing()) return 0;
  return fade_vol.load(std::memory_order_relaxed) != 0 || fade1 != 0;
}

void vusk_play_kuvo3_song(ccart *cart, int p, int fade_ms) {
  vusk_audio_lock lock;
  if (!cart) {
    clear_song_channels(nullptr);
    return;
  }
  clear_song_channels(cart);
  if (p < 0 || p > 63) return;
  const int length = k3_song_pattern_length(cart, p);
  if (length == 0) return;  // every column off

  k3_relaxed_store(vusk_state.song_pattern_count, 0);
  vusk_song_pattern.store(p, std::memory_order_relaxed);
  for (int i = 0; i < 4; i++) {
    const int v = k3_relaxed_load(cart->patterns[p][i]);
    const int c = vusk_play_sfx_ex(&cart->sfx[vusk_clampi(v, 0, 63)], 0, 32, cart, 4 + i);
    if (c < 0) continue;
    mix_channel_state &ch = mix_channels[c];
    // An off column plays nothing but counts the pattern's ticks with the
    // others, so that all four advance together.
    if (v < 0 || v > 63) ch.sfx = nullptr;
    ch.song_pattern = p;
    ch.cart = cart;
    ch.reg_channel = i;
    k3_relaxed_store(ch.song, 1);
    ch.ticks_left = length;
  }

  fade_len = fade_ms;
  fade0 = 0;
  fade1 = 0x10000;
  fade_start_t = vusk_get_ticks();
  vusk_update_music_fading();
}

int cmusic_stop(cmusic *, int fade_ms) {
  fade0 = fade_vol.load(std::memory_order_relaxed);
  fade1 = 0;
  fade_start_t = vusk_get_ticks();
  fade_len = fade_ms;
  vusk_update_music_fading();
  return 0;
}

int vusk_update_music_fading() {
  const int level = fade_vol.load(std::memory_order_relaxed);
  if (level == fade1) {
    // The host loop passes here many times a frame; with nothing playing
    // there is nothing to stop and the audio lock is left alone.
    if (level == 0 && music_may_sound()) silence_music();
    return 0;
  }
  // 64-bit: a level times a length in ms passes 32 bits after 32 seconds.
  const int64_t elapsed = vusk_get_ticks() - fade_start_t;
  if (fade_len > 0 && elapsed < fade_len) {
    const int64_t v =
        (static_cast<int64_t>(fade0) * (fade_len - elapsed) + static_cast<int64_t>(fade1) * elapsed) / fade_len;
    fade_vol.store(static_cast<int>(v < 0 ? 0 : (v > 0x10000 ? 0x10000 : v)), std::memory_order_relaxed);
    return 0;
  }
  fade_vol.store(fade1, std::memory_order_relaxed);
  if (fade1 == 0) silence_music();
  return 0;
}

int vusk_music_get_fading_state() {
  const int level = fade_vol.load(std::memory_order_relaxed);
  if (fade1 > 0 && level < fade1) return 1;
  if (fade1 == 0 && level > 0) return 2;
  return 0;
}

void debug_kuvo3_channels() {
  if (!vusk_back_page) return;
  for (int i = 0; i < MIX_CHANNELS; i++) {
    char line[48];
    int tick;
    char effect, song;
    {
      vusk_audio_lock lock;
      effect = mix_channels[i].sfx ? 'S' : '-';
      song = mix_channels[i].song ? 'M' : '-';
      tick = mix_channels[i].tick;
    }
    snprintf(line, sizeof line, "chan %d %c %c %d", i, effect, song, tick);
    vusk_draw_text(vusk_back_page, line, vusk_font1, 2, 2 + i * 8);
  }
}

namespace {

int stop_music_hook(int fade_ms) { return cmusic_stop(nullptr, fade_ms); }

}  // namespace

void vusk_sound_register() {
  vusk_hooks.cmusic_stop = stop_music_hook;
  vusk_hooks.update_music_fading = vusk_update_music_fading;
  ccart_hooks.stop_sounds = vusk_stop_cart_sounds;
  vusk_sample_sound_register();
}
