// The main-thread side of the sound chip: starting sound effects on a chosen
// or automatically chosen mixer channel, songs on channels 4-7, stopping,
// the queries behind stat(), and the music fade level.
//
// Every change of who owns a channel happens under the counted audio lock,
// so the callback never sees a channel half set up or pointing at a cart
// that is going away. The lock is counted, so these may nest.
#pragma once

#include <stdint.h>

struct ccart;
struct csfx;

// Music level (the level itself is fade_vol, read by the audio thread):
// level at the fade start, target level, fade start time and length in ms.
// Main thread only.
extern int fade0;
extern int fade1;
extern int64_t fade_start_t;
extern int fade_len;

// Starts sfx at note `first` on `channel` (-1: chosen automatically) with the
// instrument cart given. count 0 or below: no note limit. Returns the channel
// used, or -1 when nothing plays. A null sfx clears channels 0-3 (console
// channel mode) or all 16 for channel -1, or just the channel given, and
// returns -1. Channels below -1 or above 15 are refused.
int vusk_play_sfx_ex(csfx *sfx, int first, int count, ccart *inst_cart, int channel);
// Stops sfx wherever it plays and starts it again on an automatic channel,
// without a note limit when it loops and for 32 notes otherwise. A null sfx
// clears every channel that is not a song channel.
int vusk_play_sfx(csfx *sfx);
// The same with an instrument cart.
int vusk_play_sfx_cart(csfx *sfx, ccart *inst_cart);
// Clears every channel playing sfx; null clears every non-song channel.
void vusk_stop_sfx(csfx *sfx);
// Clears every song channel of the cart (of any cart for null).
void vusk_stop_kuvo3_song(ccart *cart);
// Clears every channel that reads the cart: its effects, its song, or its
// effects as custom instruments. Run when a cart is destroyed.
void vusk_stop_cart_sounds(ccart *cart);
// The effect on channel n (0..15) leaves its loop and plays to its end.
void vusk_release_looping_kuvo3_channel(int n);
// Clears all 16 channels.
void vusk_stop_all_sounds();

// The effect channel n (0..15) plays, or null.
csfx *vusk_get_kuvo3_channel_sfx(int n);
// Note index of sfx on the first channel playing it, or -1.
int vusk_get_sfx_playing_note(csfx *sfx);
// The largest tick counter among song channels with an effect; 0 when none.
int vusk_get_kuvo3_song_ticks();
// 1 when any channel plays sfx.
int vusk_sfx_is_playing(csfx *sfx);
// Song pattern of the first song channel of the cart (any cart for null),
// else -1.
int vusk_kuvo3_song_is_playing(ccart *cart);
// 1 when any channel has an effect or a sample sound.
int vusk_any_sound_is_playing();
// 1 while a song plays (and has not stopped its pattern), or while framework
// music plays at a non-zero level or target.
int vusk_music_is_playing();

// Starts the song at pattern p of the cart on channels 4-7, fading in over
// fade_ms. A null cart stops every song; a pattern above 63 or with all four
// columns off only stops the cart's song.
void vusk_play_kuvo3_song(ccart *cart, int p, int fade_ms);

struct cmusic;
// Fades the music level to 0 over fade_ms (0: at once); at 0 songs and the
// XM player stop. The first argument is not used.
int cmusic_stop(cmusic *ignored, int fade_ms);
// One step of the music fade: the host loop runs it every frame.
int vusk_update_music_fading();
// 1 while the level rises towards a positive target, 2 while it falls to 0
// from above 0, else 0.
int vusk_music_get_fading_state();

// Draws one line a channel on the back page: number, effect and song flags,
// tick counter.
void debug_kuvo3_channels();

// Installs what the sound engine fills in the lower layers: the device
// callback, the cart's stop hook, the host loop's music slots, the pod codec
// and destroyer of sample sounds. vusk_sound_attach calls it.
void vusk_sound_register();
