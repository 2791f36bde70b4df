// Hand-written cart files in data/: what they decode to, and that a file in
// the writer's own form is written back byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cart/cart_hooks.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart_text_support.h"
#include "framework/raster/vusk_bitmap.h"

namespace {

// K3_TEST_DATA_DIR comes from the build as a string literal, and each fixture name is joined to it
// with a slash.
std::string data_path(const char *name) { return std::string(K3_TEST_DATA_DIR) + "/" + name; }

// Checks values from every section of demo.k3 against what the file gives by hand. It then checks
// that saving the loaded cart reproduces the file exactly.
TEST(CartFixture, DemoDecodesAndWritesBackIdentically) {
  std::string path = data_path("demo.k3");
  ccart *c = vusk_load_kuvo3_cart(path.c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->version, 19);
  std::string code = c->code;
  // The left-arrow glyph (139) and the 7-byte glyph (142) came back as one
  // console character each; kana and the circle too.
  EXPECT_NE(code.find(std::string("btn(") + (char)139 + ")"), std::string::npos);
  EXPECT_NE(code.find((char)142), std::string::npos);
  EXPECT_NE(code.find(std::string(1, (char)154) + (char)204), std::string::npos);
  EXPECT_NE(code.find((char)127), std::string::npos);
  EXPECT_EQ(code.substr(code.size() - 4), "end\n");  // the empty last code line
  EXPECT_EQ(c->sprites->rows[0][15], 15);
  EXPECT_EQ(c->sprites->rows[1][127], 15);
  EXPECT_EQ(c->sprites->rows[2][0], 0);
  EXPECT_EQ(c->sprite_flags[0], 1);
  EXPECT_EQ(c->sprite_flags[127], 0x80);
  EXPECT_EQ(c->sprite_flags[255], 0xff);
  EXPECT_EQ(c->map->rows[0][1], 2);
  EXPECT_EQ(c->map->rows[0][127], 0xff);
  EXPECT_EQ(c->sfx[0].speed, 1);
  EXPECT_EQ(c->sfx[1].speed, 16);
  EXPECT_EQ(c->sfx[2].editor_mode, 1);
  EXPECT_EQ(c->sfx[2].speed, 12);
  EXPECT_EQ(c->sfx[2].loop_end, 8);
  // Note 1 has effect and instrument 0, while note 2 is marked custom, so both kinds of instrument
  // value are decoded.
  const csfx_note &n1 = c->sfx[2].notes[1];
  EXPECT_EQ(n1.pitch, 0x1e);
  EXPECT_EQ(n1.waveform, 7);
  EXPECT_EQ(n1.volume, 7);
  EXPECT_EQ(n1.effect, 0);
  EXPECT_EQ(n1.instrument, 0);
  const csfx_note &n2 = c->sfx[2].notes[2];
  EXPECT_EQ(n2.waveform, 2);
  EXPECT_EQ(n2.instrument, CSFX_CUSTOM_INSTRUMENT);
  EXPECT_EQ(c->pattern_flags[0], 1);
  EXPECT_EQ(c->patterns[0][0], 0);
  EXPECT_EQ(c->patterns[1][0], 65);
  EXPECT_EQ(c->patterns[2][3], 4);
  EXPECT_EQ(c->patterns[3][0], 65);
  // cart_to_text writes into a memory buffer. Equality with the raw file bytes shows that demo.k3
  // is already in the writer's own form, glyph encoding and line endings included.
  EXPECT_EQ(cart_to_text(c), read_file(path));
  vusk_destroy_kuvo3_cart(c);
}

// Points the newer_version hook at a local flag so the refusal can be seen. The previous pointer
// is put back afterwards so no later load writes to this stack variable.
TEST(CartFixture, TooNewIsRefused) {
  int flag = 0;
  int *saved = ccart_hooks.newer_version;
  ccart_hooks.newer_version = &flag;
  EXPECT_EQ(vusk_load_kuvo3_cart(data_path("too_new.k3").c_str()), nullptr);
  EXPECT_EQ(flag, 1);
  ccart_hooks.newer_version = saved;
}

// An old version 3 file with CRLF line ends. The decoded code holds no carriage return, sprite
// flags past 127 come out as 0, and patterns come out as the file lists them.
TEST(CartFixture, Version3WithCrLf) {
  ccart *c = vusk_load_kuvo3_cart(data_path("v3_crlf.k3").c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->version, 3);
  EXPECT_STREQ(c->code, "music(0)");
  EXPECT_EQ(c->sprite_flags[0], 0xff);
  EXPECT_EQ(c->sprite_flags[127], 0xff);
  EXPECT_EQ(c->sprite_flags[128], 0);
  EXPECT_EQ(c->pattern_flags[0], 1);
  for (int ch = 0; ch < 4; ch++) EXPECT_EQ(c->patterns[0][ch], 65);
  EXPECT_EQ(c->patterns[1][0], 5);
  EXPECT_EQ(c->patterns[1][1], 65);
  EXPECT_EQ(c->patterns[1][2], 7);
  EXPECT_EQ(c->patterns[1][3], 65);
  EXPECT_EQ(c->patterns[2][0], 65);
  EXPECT_EQ(c->patterns[2][1], 66);
  vusk_destroy_kuvo3_cart(c);
}

}  // namespace
