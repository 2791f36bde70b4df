/*
 * Holds the one console record and its group resets, and points the lower layers at it. Most
 * groups reset by assigning a value-initialised sub-record. The audio words are stored one at a
 * time, and the memory image is cleared byte by byte. cstate_reset_all runs the reboot reset and
 * then clears the counters, paths and language accounting it keeps. cstate_attach installs the
 * hooks into pstate's fields.
 */
#include "console/cstate.h"

#include <cstring>
#include <string>

#include "cart/cart_hooks.h"
#include "cart/ccart.h"
#include "cart/code_compress.h"
#include "console/draw/k3_draw.h"
#include "console/exec/k3_cdata.h"
#include "console/exec/k3_console_text.h"
#include "console/input/k3_buttons.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "hw/k3_gpio.h"
#include "lang/lconsole.h"

// constinit forces static initialisation, so the record is zero before any dynamic initialiser
// could use it.
constinit cstate pstate{};

void cstate_reset_counters(cstate *s) { s->counters = {}; }
void cstate_reset_paths(cstate *s) { s->paths = {}; }
void cstate_reset_cart_data(cstate *s) { s->cart_data = {}; }
void cstate_reset_run(cstate *s) { s->run = {}; }
void cstate_reset_draw(cstate *s) { s->draw = {}; }
void cstate_reset_buttons(cstate *s) { s->buttons = {}; }

void cstate_reset_audio_effects(cstate *s) {
  // Each word is stored atomically because the mixer reads them without a lock.
  s->audio.half_speed.store(0, std::memory_order_relaxed);
  s->audio.reverb.store(0, std::memory_order_relaxed);
  s->audio.distortion.store(0, std::memory_order_relaxed);
  s->audio.low_pass.store(0, std::memory_order_relaxed);
}

void cstate_reset_audio(cstate *s) {
  s->audio.music_mask.store(0, std::memory_order_relaxed);
  cstate_reset_audio_effects(s);
}

void cstate_reset_memory_image(cstate *s) {
  for (unsigned char &b : s->kuvo3_ram) b = 0;
}

void cstate_reset_lang_memory(cstate *s) { s->lang_memory = {}; }
void cstate_reset_frame_rate(cstate *s) { s->frame_rate = {}; }
void cstate_reset_text(cstate *s) { s->text = {}; }

// Everything a reboot clears, and the groups it keeps that have a reset.
void cstate_reset_all(cstate *s) {
  // The reboot reset runs first. The paths reset that follows clears the current folder again,
  // along with the rest of the paths.
  cstate_reset_for_reboot(s);
  cstate_reset_counters(s);
  cstate_reset_paths(s);
  cstate_reset_lang_memory(s);
}

void cstate_reset_for_reboot(cstate *s) {
  // Only the current folder is emptied. The other paths survive a reboot.
  s->paths.current_folder[0] = 0;
  cstate_reset_cart_data(s);
  cstate_reset_run(s);
  cstate_reset_draw(s);
  cstate_reset_buttons(s);
  cstate_reset_audio(s);
  cstate_reset_memory_image(s);
  cstate_reset_frame_rate(s);
  cstate_reset_text(s);
}

namespace {

// The include flattening of the program assembly into the image writer's
// fixed buffer.
int flatten_for_cart_image(const char *code, char *out) {
  std::string flat;
  // Returns 1 if flattening fails, or if the result and its terminator would not fit in
  // CODE_COMPRESS_BUFFER bytes. Returns 0 after copying.
  if (kuvo3_flatten_includes(code, flat) != 0 || flat.size() >= (size_t)CODE_COMPRESS_BUFFER) return 1;
  memcpy(out, flat.c_str(), flat.size() + 1);
  return 0;
}

}  // namespace

void cstate_attach() {
  // A release store, so a reader that loads the pointer with acquire order sees the audio words as
  // they are at this point.
  k3_sound_regs.store(&pstate.audio, std::memory_order_release);
  ccart_hooks.memory_cart = &pstate.memory_cart;
  ccart_hooks.newer_version = &pstate.paths.newer_version;
  ccart_hooks.interface_pod = &pstate.resources.interface_pod;
  ccart_hooks.font = &pstate.resources.font;
  ccart_hooks.print = kuvo_print;
  ccart_hooks.print_col = kuvo_print_col;
  ccart_hooks.flatten_includes = flatten_for_cart_image;
  ccart_hooks.convert_bitmap = kuvo3_convert_bitmap;
  ccart_hooks.show_message = k3_show_message;
  kuvo3_lang_hooks.peek_1 = kuvo3_peek_1;
  kuvo3_lang_hooks.peek_2 = kuvo3_peek_2;
  kuvo3_lang_hooks.peek_4 = kuvo3_peek_4;
  // The GPIO hook points straight into the memory image, so reads and writes through it share
  // bytes with peek and poke.
  gpio_hooks.memory = pstate.kuvo3_ram + KUVO3_ADDR_GPIO;
  k3_buttons_attach();
}
