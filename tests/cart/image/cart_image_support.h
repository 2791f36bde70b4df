// Shared by the cart image and PNG cart tests: data.pod's palette, template
// and font installed where the cart formats look for them, carts filled from
// a seed, and carts as text for comparing.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cart/cart_hooks.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "console/draw/k3_draw.h"
#include "console/k3_memory.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "tests/support/test_files.h"

// Loads data.pod once; each test gets the display palette, the template pod
// and the font, and hooks that record what was printed and shown.
class CartFormats : public ::testing::Test {
protected:
  // Runs once for the suite. If data.pod fails to load it returns early and leaves interface_pod
  // and font null, so every test then stops at the first assert in SetUp instead of using a
  // missing pod.
  static void SetUpTestSuite() {
    data = vusk_load_pod(K3_BIN_DIR "/data.pod");
    if (!data) return;
    interface_pod = nested(1);
    font = nested(2);
  }
  // The nested pods are freed before data, the pod they were read from. All three pointers are
  // reset so a later SetUpTestSuite starts from null.
  static void TearDownTestSuite() {
    vusk_destroy_pod(font);
    vusk_destroy_pod(interface_pod);
    vusk_destroy_pod(data);
    font = interface_pod = data = nullptr;
  }
  // Takes the file item at position pos inside data and parses it as a pod of its own. pos is
  // rewound to 0 first, so parsing starts at the item's first byte whatever an earlier read left.
  // Returns null when data has no file item there.
  static cpod *nested(int pos) {
    auto *f = static_cast<cfile *>(cpod_get_item(data, pos, VUSK_TYPE_FILE));
    if (!f) return nullptr;
    f->pos = 0;
    return vusk_load_pod_file(f);
  }
  // The asserts come before any global is touched, and the palette and hooks are saved before they
  // are replaced, so TearDown can put back exactly what the test found.
  void SetUp() override {
    ASSERT_NE(interface_pod, nullptr) << "data.pod missing or unreadable";
    ASSERT_NE(font, nullptr);
    saved_palette = vusk_palette;
    vusk_palette = static_cast<cpalette *>(cpod_get_item(interface_pod, 1, VUSK_TYPE_PALETTE));
    ASSERT_NE(vusk_palette, nullptr);
    saved_cart_hooks = ccart_hooks;
    ccart_hooks.interface_pod = &interface_pod;
    ccart_hooks.font = &font;
    printed.clear();
    shown.clear();
    // These lambdas capture nothing, so the hook pointers can hold them; that works because
    // printed and shown are static. show_message records text and milliseconds as "text/ms", e.g.
    // "loading future cart version/1500".
    ccart_hooks.print = [](const char *t) { printed += t; };
    ccart_hooks.show_message = [](const char *t, int ms) { shown += std::string(t) + "/" + std::to_string(ms); };
    ccart_hooks.convert_bitmap = kuvo3_convert_bitmap;
    // Future cart versions are refused unless a test sets accept_future to 1. load_result starts
    // at -1 so a loader that never writes it is noticed.
    ccart_hooks.accept_future = &accept_future;
    accept_future = 0;
    load_result = -1;
  }
  void TearDown() override {
    vusk_palette = saved_palette;
    ccart_hooks = saved_cart_hooks;
  }

  static inline cpod *data = nullptr, *interface_pod = nullptr, *font = nullptr;
  static inline std::string printed, shown;
  static inline int accept_future = 0;
  // A reference to ccart_png_load_result, so the reset in SetUp and the checks in the tests read
  // and write the loader's own global.
  static inline int &load_result = ccart_png_load_result;
  cpalette *saved_palette = nullptr;
  ccart_hooks_t saved_cart_hooks = {};
  k3test::TempDir dir;
};

// A cart with code (glyphs included), sprites, map, flags, effects, music
// and a label in console colours, all set from a seed.
inline ccart *make_cart(unsigned seed) {
  std::mt19937 rng(seed);
  ccart *c = vusk_create_kuvo3_cart();
  std::string code = "-- a test cart\n-- by nobody\nfunction _draw()\n cls(1)\n print(\"";
  for (int b = 128; b < 254; b++) code += (char)b;
  code += "\")\nend\n";
  for (int i = 0; i < 200; i++) code += "x" + std::to_string(rng() % 50) + "=" + std::to_string(rng() % 9) + "\n";
  strcpy(c->code, code.c_str());
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) c->sprites->rows[y][x] = (unsigned char)(rng() % 16);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 128; x++) c->map->rows[y][x] = (unsigned char)(rng() % 256);
  sync_shared_gfx_to_map(c);
  for (int &f : c->sprite_flags) f = (int)(rng() % 256);
  for (int i = 0; i < CCART_SFX_COUNT; i++) {
    csfx &s = c->sfx[i];
    s.editor_mode = (int)(rng() % 2);
    // Speed is 1 to 255 and never zero, loop points are 0 to 31, and about one note in four uses
    // the custom instrument.
    s.speed = (int)(1 + rng() % 255);
    s.loop_start = (int)(rng() % 32);
    s.loop_end = (int)(rng() % 32);
    for (csfx_note &n : s.notes) {
      n.pitch = (int)(rng() % 64);
      n.waveform = (int)(rng() % 8);
      n.volume = (int)(rng() % 8);
      n.effect = (int)(rng() % 8);
      n.instrument = rng() % 4 == 0 ? CSFX_CUSTOM_INSTRUMENT : 0;
    }
  }
  for (int p = 0; p < CCART_PATTERN_COUNT; p++) {
    c->pattern_flags[p] = (int)(rng() % 8);
    for (int ch = 0; ch < 4; ch++) c->patterns[p][ch] = (int)(rng() % 64);
  }
  // Label colour (x/8 + y/8) % 16 gives diagonal bands of 8x8 blocks; pixel (17, 9) gets (2 + 1) %
  // 16 = 3.
  c->label = vusk_create_bitmap(128, 128, 8);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) c->label->rows[y][x] = (unsigned char)((x / 8 + y / 8) % 16);
  c->version = KUVO3_CART_VERSION;
  return c;
}

inline std::string cart_text(ccart *cart) {
  cfile *f = vusk_create_buffer(0);
  vusk_save_kuvo3_cart_to_file(cart, f);
  std::string s((const char *)f->data, (size_t)f->size);
  vusk_destroy_buffer(f);
  return s;
}
