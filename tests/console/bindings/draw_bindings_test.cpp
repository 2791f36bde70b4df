// The drawing bindings run from script snippets: argument conventions,
// camera, clip, palettes, patterns, and what each call costs.

#include "console/bindings/k3_draw_bindings.h"
#include "framework/raster/vusk_font.h"
#include "draw_binding_fixture.h"

namespace {

using Bindings = DrawBindingTest;

TEST_F(Bindings, CircleDefaultsAndNegativeRadius) {
  run("circ(20, 20)");
  EXPECT_EQ(px(24, 20), 6);
  EXPECT_EQ(px(20, 16), 6);
  EXPECT_EQ(px(25, 20), 0);
  run("circ(60, 60, -1, 9)");
  EXPECT_EQ(pstate.draw.ds.pen, 9);
  EXPECT_EQ(count(9), 0);
  run("color(3) circfill(60, 60, -1, 9)");
  EXPECT_EQ(pstate.draw.ds.pen, 3);
  run("circfill(40, 40)");
  EXPECT_EQ(count(3, 36, 36, 44, 44), 61);  // a radius-4 disc
  run("circ(1) circfill(1)");               // fewer than 2 arguments
  EXPECT_EQ(pstate.draw.ds.pen, 3);
}

TEST_F(Bindings, PaletteResetAndForms) {
  run("pal(1, 2, 1) pal(3, 4) palt(0, false)");
  EXPECT_EQ(pstate.draw.ds.screen_pal[1], 2);
  EXPECT_EQ(pstate.draw.ds.draw_pal[3], 4);
  EXPECT_EQ(pstate.draw.ds.draw_pal[0], 0);
  run("r = pal()");
  EXPECT_EQ(num("r"), 0);
  EXPECT_EQ(pstate.draw.ds.screen_pal[1], 1);
  EXPECT_EQ(pstate.draw.ds.draw_pal[3], 3);
  EXPECT_EQ(pstate.draw.ds.draw_pal[0], 0x10);
  run("pal(3, 4) pal(5)");
  EXPECT_EQ(pstate.draw.ds.draw_pal[3], 3);
  // Old entries come back with the transparency bit; p = 0.5 is the draw
  // palette and any negative p the screen palette.
  run("a = pal(0, 7) b = pal(2, 9, 0.5) c = pal(2, 0x8b, -1) d = pal(2, 1, 1)");
  EXPECT_EQ(num("a"), 0x10);
  EXPECT_EQ(num("b"), 2);
  EXPECT_EQ(num("c"), 2);
  EXPECT_EQ(num("d"), 0x8b);
  EXPECT_EQ(pstate.draw.ds.draw_pal[0], 0x17);
  EXPECT_EQ(pstate.draw.ds.draw_pal[2], 9);
  EXPECT_EQ(pstate.draw.ds.screen_pal[2], 1);
}

TEST_F(Bindings, PaletteTableFormChargesPerEntry) {
  int glitches = 0;
  static int *counter;
  counter = &glitches;
  k3_console_hooks.app.activate_extpal_glitch = [] { ++*counter; };
  EXPECT_EQ(run("pal({[1] = 8, [2] = 9, x = 3})"), 6);
  EXPECT_EQ(pstate.draw.ds.draw_pal[1], 8);
  EXPECT_EQ(pstate.draw.ds.draw_pal[2], 9);
  run("pal({[0] = 0x81, [17] = 5}, 1)");
  EXPECT_EQ(pstate.draw.ds.screen_pal[0], 0x81);
  EXPECT_EQ(pstate.draw.ds.screen_pal[1], 5);
  EXPECT_EQ(glitches, 1);
  EXPECT_EQ(pstate.draw.ds.draw_pal[0], 0x10);
}

TEST_F(Bindings, Transparency) {
  // The old mask is a whole number, so colour 0's bit is the sign.
  run("a = palt(0x8001)");
  EXPECT_EQ(num("a"), -0x8000);
  EXPECT_TRUE(pstate.draw.ds.draw_pal[15] & 0x10);
  EXPECT_FALSE(pstate.draw.ds.draw_pal[1] & 0x10);
  // Colour 0 follows the sign bit of the raw value.
  run("b = palt(-1)");
  EXPECT_EQ(num("b"), -0x7fff);
  for (int i = 0; i < 16; i++) EXPECT_TRUE(pstate.draw.ds.draw_pal[i] & 0x10) << i;
  run("c = palt(3, false) d = palt(3, true) e = palt()");
  EXPECT_EQ(type_of("c"), "boolean");
  run("assert(c == true and d == false and e == false)");
  for (int i = 1; i < 16; i++) EXPECT_FALSE(pstate.draw.ds.draw_pal[i] & 0x10) << i;
  EXPECT_TRUE(pstate.draw.ds.draw_pal[0] & 0x10);
  EXPECT_EQ(run("palt(0)"), 2);
}

TEST_F(Bindings, ClipPackingRoundTrip) {
  run("clip(10, 10, 10, 10) clip(clip())");
  EXPECT_EQ(pstate.draw.ds.clip_x0, 10);
  EXPECT_EQ(pstate.draw.ds.clip_x1, 30);
  EXPECT_EQ(pstate.draw.ds.clip_y1, 30);
  EXPECT_EQ(screen->clip_x1, 30);
  run("clip(-5, 120, 20, 20) r = clip(1, 2)");
  EXPECT_EQ(static_cast<uint32_t>(raw("r")), 0x800f7800u);
  EXPECT_EQ(pstate.draw.ds.clip_x1, 128);
  // x1 below x0 clips everything.
  run("clip(50, 0, -10, 128) rectfill(0, 0, 127, 127, 7)");
  EXPECT_EQ(count(7), 0);
}

TEST_F(Bindings, CameraReturnsUnsignedOldValues) {
  // 65535 as a whole number wraps to the raw value 0xffff0000.
  run("camera(-1, -1) x, y = camera()");
  EXPECT_EQ(static_cast<uint32_t>(raw("x")), 65535u << 16);
  EXPECT_EQ(static_cast<uint32_t>(raw("y")), 65535u << 16);
  EXPECT_EQ(pstate.draw.ds.camera_x, 0);
  run("camera(-10, 5) pset(0, 0, 8) a = pget(0, 0) camera()");
  EXPECT_EQ(px(10, 0), 0);
  EXPECT_EQ(num("a"), 0);
  EXPECT_EQ(px(10, -5 + 5), 0);
  run("camera(-10, -5) pset(0, 0, 8) a = pget(0, 0) camera()");
  EXPECT_EQ(px(10, 5), 8);
  EXPECT_EQ(num("a"), 8);
}

TEST_F(Bindings, SpriteSizesAndFlips) {
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) sprite_pixel(8 + x, y, 1 + x);
  run("spr(1, 10, 10, 0.5, 0.5)");
  EXPECT_EQ(count(0, 10, 10, 13, 13), 0);
  EXPECT_EQ(count(0, 10, 10, 17, 17), 64 - 16);
  run("cls() spr(256, 0, 0) spr(-1, 0, 0) spr(1, 0, 0, 2) spr(1, 0, 0, 1, 0)");
  EXPECT_EQ(count(0), 128 * 128);
  run("spr(1, 0, 0, 1, 1, true) spr(1, 0, 8, 1, 1, false, true)");
  EXPECT_EQ(px(0, 0), 8);
  EXPECT_EQ(px(7, 0), 1);
  EXPECT_EQ(px(0, 8), 1);
  // Huge sizes stop at 128 pixels.
  EXPECT_EQ(run("cls() spr(1, 0, 0, 5000, 0x7fff)"), 1024 + 128 * 128);
}

TEST_F(Bindings, SpriteScratchStartsEmpty) {
  // Sprite 15 sits at the sheet's right edge: a 2-wide draw copies only its
  // 8 columns, and the rest must not show what an earlier call left.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) sprite_pixel(x, y, 5);
  for (int y = 0; y < 8; y++)
    for (int x = 120; x < 128; x++) sprite_pixel(x, y, 7);
  run("spr(0, 0, 0, 2, 1) cls() spr(15, 0, 0, 2, 1)");
  EXPECT_EQ(count(7, 0, 0, 15, 7), 64);
  EXPECT_EQ(count(5), 0);
  run("sspr(0, 0, 16, 8, 0, 20) cls() sspr(120, 0, 16, 8, 0, 20)");
  EXPECT_EQ(count(7), 64);
  EXPECT_EQ(count(5), 0);
}

TEST_F(Bindings, StretchedSpriteNegativeWidthMirrors) {
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) sprite_pixel(x, y, 1 + x);
  const int cost = run("sspr(0, 0, 8, 8, 20, 20, -16, 16)");
  EXPECT_EQ(cost, 16 * 16);
  EXPECT_EQ(px(3, 20), 0);
  EXPECT_EQ(px(4, 20), 8);
  EXPECT_EQ(px(19, 20), 1);
  EXPECT_EQ(px(20, 20), 0);
  run("cls() sspr(0, 0, 0, 8, 0, 0) sspr(0, 0, 8, 129, 0, 0) sspr(0, 0, 8, 8, 0, 0, 0, 8)");
  EXPECT_EQ(count(0), 128 * 128);
}

TEST_F(Bindings, MapSkipsCellZeroAndFiltersLayers) {
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      sprite_pixel(x, y, 9);       // sprite 0 is not blank
      sprite_pixel(8 + x, y, 3);   // sprite 1
      sprite_pixel(16 + x, y, 4);  // sprite 2
    }
  cart->map->rows[0][1] = 1;
  cart->map->rows[0][2] = 2;
  cart->sprite_flags[2] = 4;
  EXPECT_EQ(run("map()"), 128);
  EXPECT_EQ(count(9), 0);
  EXPECT_EQ(count(3), 64);
  EXPECT_EQ(count(4), 64);
  run("cls() map(0, 0, 0, 0, 16, 16, 4)");
  EXPECT_EQ(count(3), 0);
  EXPECT_EQ(count(4), 64);
  run("cls() mapdraw(0, 0, 0, 0, 0, 16)");
  EXPECT_EQ(count(0), 128 * 128);
  // Camera and clip: whole columns left of the clip are skipped (cells 1
  // and 2 at x -4 and 4..11 and 12..19); cell 3 lands on the clip's edge.
  cart->map->rows[0][3] = 2;
  run("cls() clip(20, 0, 100, 128) camera(4, 0) map(0, 0, 0, 0)");
  EXPECT_EQ(count(4, 20, 0, 27, 7), 64);
  EXPECT_EQ(count(4), 64);
  EXPECT_EQ(count(3), 0);
}

TEST_F(Bindings, LineEndPointStateMachine) {
  run("line() line(10, 10)");
  EXPECT_EQ(count(6), 0);
  EXPECT_EQ(pstate.draw.ds.line_x, 10);
  EXPECT_EQ(pstate.draw.ds.line_invalid & 1, 0);
  run("line(20, 10)");
  EXPECT_EQ(count(6, 10, 10, 20, 10), 11);
  EXPECT_EQ(count(6), 11);
  run("line(9) line(0, 0)");  // one argument: end invalid, pen set
  EXPECT_EQ(pstate.draw.ds.pen, 9);
  EXPECT_EQ(count(9), 0);
  run("line(5, 0, 5, 4, 2) line(9, 4)");
  EXPECT_EQ(count(2), 5 + 4);
  EXPECT_EQ(peek(0x5f3c), 9);
}

TEST_F(Bindings, Costs) {
  struct {
    const char *code;
    int cycles;
  } cases[] = {
      {"cls()", 1024},
      {"rectfill(0, 0, 127, 127)", 1024},
      {"rectfill(127, 127, 0, 0)", 1024},
      {"rectfill(-10, -10, 3, 3)", 1},  // 4x4 >> 4
      {"rectfill(200, 0, 300, 5)", 1},  // clipped away: 0 counts as 1
      {"line(0, 0, 127, 0)", 127 / 2 + 1},
      {"line(-100, -100, 227, 227)", 129 / 2 + 1},  // clipped diagonal
      {"line(0, -10, 5, -1)", 1},
      {"line(10, 10)", 0},  // nothing drawn, nothing charged
      {"tline(0, 0, 127, 0, 0, 0)", 2 * 127 + 1},
      {"tline(-0.0001, 0, 0, 100, 0, 0)", 2 * 100 + 1},
      {"circfill(64, 64, 10)", 20 + (21 * 21 >> 4)},
      {"circfill(0, 0, 4)", 8 + (25 >> 4)},
      {"circ(64, 64, 10)", 21 * 2},
      {"circ(-50, 64, 10)", 0},
      {"circ(0, 0, 10)", 11 * 2},
      {"rect(0, 0, 127, 127)", 2 * 32 + 2 * 63},
      {"rect(10, 10, 13, 20)", 2 * 1 + 2 * 4},
      {"rect(-5, 10, 13, 20)", 2 * 4 + 4},
      {"rect(200, 0, 300, 5)", 0},
      {"spr(0, 0, 0)", 64},
      {"spr(0, -4, 124)", 16},
      {"spr(0, 200, 0)", 1},
      {"pset(1, 1) pget(1, 1) sget(1, 1) sset(1, 1) mget(1, 1) mset(1, 1, 1)", 0},
      {"__print('hello', 0, 0)", 8 * 5 + 2},
      // Huge arguments: a circle charges the steps it walks when they pass
      // two a clipped row; a stretch of a big source to a few pixels charges
      // a cycle per 16 source pixels copied (rows and columns 32..96).
      {"circ(64, 64, 32767)", 2 * 128 + 2},
      {"circ(-32768, 64, 32767)", 0},
      {"clip(0, 0, 128, 1) circ(64, 64, 64)", 46},
      {"sspr(0, 0, 16, 16, 0, 0, 32, 32)", 1024},
      {"sspr(0, 0, 128, 128, 0, 0, 2, 2)", 65 * 65 >> 4},
      {"sspr(0, 0, 128, 128, 60, 60, 1, 1)", 1},
      {"sspr(0, 0, 128, 128, 0, 200, 128, 32767)", 1},
      {"spr(0, -32768, 0, 16, 16)", 1},
      {"spr(0, 127, 127, 16, 16)", 1},
      {"map(0, 0, 32767, 32767, 32767, 32767)", 1},
  };
  for (const auto &c : cases) {
    run("cls() clip() camera() fillp() line()");
    pstate.counters.cpu_api = 0;
    EXPECT_EQ(run(c.code), c.cycles) << c.code;
  }
}

TEST_F(Bindings, FillPattern) {
  run("fillp(0x5a5a) rectfill(0, 0, 3, 3, 0x21)");
  EXPECT_EQ(px(0, 0), 1);
  EXPECT_EQ(px(1, 0), 2);
  run("cls(4) r = fillp(0x5a5a.8) rectfill(0, 0, 3, 3, 0x21)");
  EXPECT_EQ(num("r"), 0x5a5a);
  EXPECT_EQ(px(0, 0), 1);
  EXPECT_EQ(px(1, 0), 4);  // pattern bit 1: untouched
  EXPECT_EQ(pstate.draw.ds.fill_pattern, 0x15a5a);
  run("r = fillp(0xa5a5) q = fillp()");
  EXPECT_EQ(num("r"), 0x5a5a);
  EXPECT_EQ(type_of("q"), "nil");
  EXPECT_EQ(pstate.draw.ds.fill_pattern, 0);
  run("fillp(0xffff) r = fillp(0)");
  EXPECT_EQ(num("r"), -1);  // bit 15 becomes the sign
}

TEST_F(Bindings, ColourArgumentCarriesPatternWhenEnabled) {
  // Without byte 0x5f34 the high bits are just ignored.
  run("pset(0, 0, 0x1021.5a5a)");
  EXPECT_EQ(pstate.draw.ds.fill_pattern, 0);
  EXPECT_EQ(pstate.draw.ds.pen, 0x21);
  poke(0x5f34, 1);
  run("cls(4) rectfill(0, 0, 3, 3, 0x1121.5a5a)");
  EXPECT_EQ(pstate.draw.ds.fill_pattern, 0x15a5a);
  EXPECT_EQ(px(0, 0), 1);
  EXPECT_EQ(px(1, 0), 4);
  // The pen goes through the draw palette nibble by nibble.
  run("fillp() pal(1, 7) pal(2, 5) pset(5, 5, 0x21) c = color()");
  EXPECT_EQ(px(5, 5), 7);
  EXPECT_EQ(num("c"), 0x21);
  EXPECT_EQ(pstate.draw.ds.pen, 6);
}

TEST_F(Bindings, SheetMapAndFlags) {
  run("sset(3, 2, 9) sset(4, 2, 10) a = sget(3, 2) b = sget(128, 0) c = sget(-1, 0)");
  EXPECT_EQ(num("a"), 9);
  EXPECT_EQ(num("b"), 0);
  EXPECT_EQ(peek(2 * 64 + 1), 0x90);
  EXPECT_EQ(peek(2 * 64 + 2), 0x0a);
  run("color(11) sset(0, 0) sset(200, 0, 1)");
  EXPECT_EQ(cart->sprites->rows[0][0], 11);
  // Map rows 32-63 share the lower half of the sheet.
  run("mset(5, 40, 0x3c) a = mget(5, 40) b = mget(5, 64) mset(5, 64, 9)");
  EXPECT_EQ(num("a"), 0x3c);
  EXPECT_EQ(num("b"), 0);
  const int k = 5 + 128 * 40;
  EXPECT_EQ(cart->sprites->rows[k >> 6][2 * (k & 63)], 0xc);
  EXPECT_EQ(cart->sprites->rows[k >> 6][2 * (k & 63) + 1], 0x3);
  run("fset(3, 0x85) fset(3, 1, true) fset(3, 7, false) fset(300, 1) fset(3, 9, true) "
      "a = fget(3) b = fget(3, 1) c = fget(3, 8) d = fget(300) e = fget(-1, 0)");
  EXPECT_EQ(num("a"), 0x07);
  run("assert(b == true and c == false and e == false)");
  EXPECT_EQ(num("d"), 0);
  run("f = fget()");
  EXPECT_EQ(type_of("f"), "nil");
}

TEST_F(Bindings, CursorAndColourResults) {
  run("color(12) cursor(5, 7, 3) x, y, c = cursor()");
  EXPECT_EQ(num("x"), 5);
  EXPECT_EQ(num("y"), 7);
  EXPECT_EQ(num("c"), 3);
  EXPECT_EQ(pstate.draw.ds.cursor_x, 0);
  EXPECT_EQ(pstate.draw.ds.pen, 3);
}

TEST_F(Bindings, BadArgumentsNeverRaise) {
  run("pset('a', {}, nil) pget() circ(nil, true, 'x') spr({}, 1, 2) sspr() map('1', nil) "
      "tline() line({}, {}, {}, {}) rect() rectfill('1', '2', '3', '4', '7') pal({}) "
      "palt('x', {}) fillp({}) clip({}) camera('a') fget(nil, nil) fset(nil, nil, nil) "
      "mset() sset() cursor({}) color('x')");
  // Text that reads as a number counts as that number.
  EXPECT_EQ(count(7, 1, 2, 3, 4), 9);
  // Wildly out-of-range values draw nothing and crash nothing.
  run("tline(-0.0001, 0, 0, 100, 0, 0) tline(32767, -32768, -32768, 32767, 1, 1, 0x7fff, -0x8000) "
      "line(-32768, -32768, 32767, 32767) circfill(0, 0, 32767) rectfill(-32768, -32768, 32767, 32767) "
      "sspr(0, 0, 128, 128, -32768, -32768, 32767, 32767) map(-100, -100, -32768, 32767, 32767, 32767)");
}

TEST_F(Bindings, WriteMaskAndTransparency) {
  poke(0x5f5e, 1);  // only bit 0 of each pixel changes
  run("cls(4) rectfill(0, 0, 3, 3, 3) circfill(20, 20, 2, 2) line(30, 0, 33, 0, 7)");
  EXPECT_EQ(px(0, 0), 5);
  EXPECT_EQ(px(20, 20), 4);
  EXPECT_EQ(px(31, 0), 5);
  poke(0x5f5e, 0);
  // Sprite colour 0 is transparent until palt says otherwise; pal remaps.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) sprite_pixel(x, y, x < 4 ? 0 : 2);
  run("cls(9) spr(0, 0, 0)");
  EXPECT_EQ(px(0, 0), 9);
  EXPECT_EQ(px(4, 0), 2);
  run("palt(0, false) palt(2, true) spr(0, 8, 0) pal(0, 12) spr(0, 16, 0)");
  EXPECT_EQ(px(8, 0), 0);
  EXPECT_EQ(px(12, 0), 9);
  EXPECT_EQ(px(16, 0), 12);
  // The draw palette maps shapes' colours too.
  run("pal() pal(7, 1) pset(40, 40, 7) circ(50, 50, 0, 7)");
  EXPECT_EQ(px(40, 40), 1);
  EXPECT_EQ(px(50, 50), 1);
}

class Print : public DrawBindingTest {
protected:
  void SetUp() override {
    DrawBindingTest::SetUp();
    vusk_text_init();
    pstate.resources.font = vusk_font1;  // 5x5 glyphs, 6-pixel lines
  }
  void TearDown() override {
    pstate.resources.font = nullptr;
    vusk_text_exit();
    DrawBindingTest::TearDown();
  }
};

TEST_F(Print, AtPositionKeepsTheCursorThere) {
  EXPECT_EQ(run("__print('hi', 40, 40, 7)"), 8 * 2 + 2);
  EXPECT_EQ(px(40, 40), 7);  // h's top-left pixel
  EXPECT_EQ(px(44, 40), 7);
  EXPECT_EQ(px(41, 40), 0);
  EXPECT_EQ(pstate.draw.ds.cursor_x, 40);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 40);
  EXPECT_EQ(pstate.draw.ds.pen, 7);
  EXPECT_EQ(run("__print()"), 0);
}

TEST_F(Print, OneArgumentAdvancesOncePerLine) {
  struct {
    const char *code;
    int cursor_y;
  } cases[] = {
      {"__print('a')", 6},          {"__print('')", 6},      // empty text still takes a line
      {"__print({})", 6},                                    // not text: empty
      {"__print('a\\nb\\nc')", 18}, {"__print('a', 5)", 0},  // two arguments: no advance
      {"__print(12)", 6},
  };
  for (const auto &c : cases) {
    pstate.draw.ds.cursor_x = pstate.draw.ds.cursor_y = 0;
    run(c.code);
    EXPECT_EQ(pstate.draw.ds.cursor_y, c.cursor_y) << c.code;
  }
  // A number is printed as its text.
  run("cls() cursor(0, 0) __print(12)");
  EXPECT_GT(count(6, 0, 0, 11, 4), 0);
}

TEST_F(Print, PenCameraAndWrap) {
  run("color(9) pal(9, 3) cursor(0, 20) camera(0, 10) __print('h')");
  EXPECT_EQ(px(0, 10), 3);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 26);
  run("cls() camera() pal()");
  // While a stop is in progress the text wraps at the clip's right edge.
  pstate.run.pending_action = 2;
  run("__print('hhh', 118, 0, 7)");
  EXPECT_EQ(px(118, 0), 7);
  EXPECT_EQ(px(118, 6), 7);
  pstate.run.pending_action = 0;
  run("cls() __print('hhh', 118, 0, 7)");
  EXPECT_EQ(px(118, 6), 0);
}

TEST(CountPixels, ClipsAgainstTarget) {
  cbitmap *t = vusk_create_bitmap(128, 128, 8);
  pstate.resources.draw_target = t;
  EXPECT_EQ(count_pixels(0, 0, 8, 8), 64);
  EXPECT_EQ(count_pixels(124, 0, 8, 8), 32);
  EXPECT_EQ(count_pixels(8, 8, -8, -8), 64);
  EXPECT_EQ(count_pixels(200, 0, 8, 8), 0);
  pstate.resources.draw_target = nullptr;
  vusk_destroy_bitmap(t);
}

}  // namespace
