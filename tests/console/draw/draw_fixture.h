// A console state with a memory cart, a small target bitmap and a tiny font
// for the drawing tests.
#pragma once

#include <gtest/gtest.h>

#include "cart/ccart.h"
#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "grid.h"

class DrawTest : public ::testing::Test {
protected:
  void SetUp() override {
    cstate_reset_all(&pstate);
    cdrawstate &ds = pstate.draw.ds;
    ds.write_mask = 15;
    for (int i = 0; i < 16; i++) ds.draw_pal[i] = i;
    ds.draw_pal[0] = 0x10;
    cart = vusk_create_kuvo3_cart();
    b = vusk_create_bitmap(16, 16, 8);
    ASSERT_NE(cart, nullptr);
    ASSERT_NE(b, nullptr);
    pstate.memory_cart = cart;
  }
  void TearDown() override {
    pstate.memory_cart = nullptr;
    vusk_destroy_bitmap(b);
    vusk_destroy_kuvo3_cart(cart);
    if (font) vusk_destroy_pod(font);
    cstate_reset_all(&pstate);
  }
  void fill(cbitmap *bm, int c) {
    for (int y = 0; y < bm->height; y++)
      for (int x = 0; x < bm->width; x++) bm->rows[y][x] = static_cast<unsigned char>(c);
  }
  // 256 glyphs: 'A' a 3x5 block, 'B' a 3x5 frame, 'i' one column 1x5,
  // every other code an empty 3x5 glyph.
  cfont *make_font() {
    font = vusk_create_pod(256);
    for (int code = 0; code < 256; code++) {
      cbitmap *g = vusk_create_bitmap(code == 'i' ? 1 : 3, 5, 8);
      for (int y = 0; y < 5; y++)
        for (int x = 0; x < g->width; x++) {
          bool on = code == 'A' || code == 'i' || (code == 'B' && (x != 1 || y == 0 || y == 4));
          g->rows[y][x] = on ? 255 : 0;
        }
      cpod_add_item(font, VUSK_TYPE_BITMAP, g);
    }
    return font;
  }

  ccart *cart = nullptr;
  cbitmap *b = nullptr;
  cfont *font = nullptr;
};
