// Presentation under SDL's dummy video driver: the renderer path read back
// through the renderer, the software path through the window surface.
#include <SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_platform.h"
#include "framework/platform/vusk_screen.h"
#include "platform_test_util.h"

namespace {

class DummyWindow : public k3plat::SdlFixture {
 protected:
  DummyWindow() : SdlFixture(SDL_INIT_VIDEO) {}
  void SetUp() override {
    SdlFixture::SetUp();
    if (IsSkipped()) return;
    vusk_state.window_size_set = 0;
    vusk_screen_mode = 1;
  }
  void TearDown() override {
    vusk_video_exit();
    SdlFixture::TearDown();
  }

  // A page whose pixel (x, y) holds 1 + (x / 8 + y / 8) % 4, shown through a
  // palette with distinct colours.
  void draw_page() {
    for (int i = 0; i < 256; i++) {
      vusk_palette->rgb[3 * i] = (unsigned char)(i * 40);
      vusk_palette->rgb[3 * i + 1] = (unsigned char)(200 - i * 30);
      vusk_palette->rgb[3 * i + 2] = (unsigned char)(i * 7 + 5);
    }
    for (int y = 0; y < vusk_back_page->height; y++)
      for (int x = 0; x < vusk_back_page->width; x++)
        vusk_back_page->rows[y][x] = (unsigned char)(1 + (x / 8 + y / 8) % 4);
  }
  uint32_t expected(int px, int py) {
    return vusk_palette_colour(vusk_palette, 1 + (px / 8 + py / 8) % 4) & 0xFFFFFF;
  }
};

TEST_F(DummyWindow, RendererShowsThePageScaledAndCentred) {
  ASSERT_EQ(vusk_video_init(), 0);
  ASSERT_GT(vusk_get_desktop_width(), 0);
  ASSERT_EQ(vusk_set_screen(128, 128, 8, 0x100), 0);
  ASSERT_NE(vusk_get_sdl_window(), nullptr);
  ASSERT_NE(vusk_get_sdl_renderer(), nullptr);
  EXPECT_EQ(vusk_screen_mode, 1);  // drivers other than x11 are always fullscreen
  draw_page();
  vusk_blit_back_page();

  int ww, wh;
  SDL_GetRendererOutputSize(vusk_get_sdl_renderer(), &ww, &wh);
  int x, y, w, h;
  get_dest_rect(&x, &y, &w, &h);
  const int m = (ww / 128 < wh / 128) ? ww / 128 : wh / 128;
  ASSERT_EQ(vusk_get_pixel_perfect_plat(), 1);
  EXPECT_EQ(w, 128 * m);
  EXPECT_EQ(x, (ww - w) / 2);
  EXPECT_EQ(y, (wh - h) / 2);

  std::vector<uint32_t> shot((size_t)ww * wh);
  ASSERT_EQ(SDL_RenderReadPixels(vusk_get_sdl_renderer(), nullptr, SDL_PIXELFORMAT_ARGB8888, shot.data(), ww * 4), 0)
      << SDL_GetError();
  for (int py = 0; py < 128; py += 5) {
    for (int px = 0; px < 128; px += 3) {
      const uint32_t got = shot[(size_t)(y + py * m + m / 2) * ww + (x + px * m + m / 2)] & 0xFFFFFF;
      ASSERT_EQ(got, expected(px, py)) << px << "," << py;
    }
  }
  if (x > 0) {
    EXPECT_EQ(shot[(size_t)(wh / 2) * ww + x - 1] & 0xFFFFFF, 0u);
  }

  // The window is made once on this driver: a toggle keeps it.
  SDL_Window *before = vusk_get_sdl_window();
  vusk_toggle_fullscreen();
  EXPECT_EQ(vusk_get_sdl_window(), before);
}

TEST_F(DummyWindow, SoftwarePathFillsTheWindowSurface) {
  cconfig.software_blit = 1;
  ASSERT_EQ(vusk_video_init(), 0);
  ASSERT_EQ(vusk_set_screen(128, 128, 8, 0x100), 0);
  EXPECT_EQ(vusk_get_sdl_renderer(), nullptr);
  draw_page();
  vusk_blit_back_page();
  SDL_Surface *s = SDL_GetWindowSurface(vusk_get_sdl_window());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->format->BytesPerPixel, 4);
  int x, y, w, h;
  get_dest_rect(&x, &y, &w, &h);
  const int m = w / 128;
  ASSERT_GE(m, 1);
  auto at = [&](int px, int py) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>((const uint8_t *)s->pixels + (size_t)s->pitch * py);
    uint8_t r, g, b;
    SDL_GetRGB(row[px], s->format, &r, &g, &b);
    return (uint32_t)r << 16 | (uint32_t)g << 8 | b;
  };
  for (int py = 0; py < 128; py += 7) {
    for (int px = 0; px < 128; px += 5) {
      ASSERT_EQ(at(x + px * m + m / 2, y + py * m + m / 2), expected(px, py)) << px << "," << py;
    }
  }
}

TEST_F(DummyWindow, SoftwarePathWithAnEmptyDestinationDrawsNothing) {
  cconfig.software_blit = 1;
  ASSERT_EQ(vusk_video_init(), 0);
  ASSERT_EQ(vusk_set_screen(128, 128, 8, 0x100), 0);
  draw_page();
  const int far_away[4] = {5000, 5000, 10, 10};
  memcpy(cconfig.draw_rect, far_away, sizeof far_away);
  vusk_blit_back_page();  // clamped to nothing: no division by zero
  SDL_Surface *s = SDL_GetWindowSurface(vusk_get_sdl_window());
  ASSERT_NE(s, nullptr);
  const uint32_t *row = reinterpret_cast<const uint32_t *>(s->pixels);
  EXPECT_EQ(row[0] & 0xFFFFFF, 0u);
}

TEST_F(DummyWindow, SoftwareWindowFallsBackTo640x480) {
  ASSERT_EQ(vusk_video_init(), 0);
  vusk_screen_mode = 0;
  vusk_state.window_size_set = 1;
  cconfig.window_width = 20;
  cconfig.window_height = 400;
  ASSERT_EQ(vusk_set_screen_software(300, 200), 0);
  ASSERT_NE(vusk_get_sdl_window(), nullptr);
  int w = 0, h = 0;
  SDL_GetWindowSize(vusk_get_sdl_window(), &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(cconfig.window_height, 480);
}

TEST_F(DummyWindow, OneDisplayHasNoSecondWindowToChoose) {
  ASSERT_EQ(vusk_video_init(), 0);
  ASSERT_EQ(vusk_num_video_displays(), 1);
  EXPECT_EQ(vusk_choose_display("", 0, 0), -1);
  cconfig.ext_display = 2;
  EXPECT_EQ(vusk_choose_display("", 0, 0), -1);  // the option counts only with several displays
  EXPECT_EQ(vusk_open_display(5, 0, 0), 0);       // no such display: nothing opens
  EXPECT_EQ(vusk_second_window_id(), 0u);
}

TEST(DisplayChoice, ByOptionNameAndMode) {
  const int modes_a[] = {1920, 1080, 1280, 720};
  const int modes_b[] = {800, 480};
  const vusk_display_info displays[] = {{"Built-in Panel", modes_a, 2}, {"HDMI-A TV", modes_b, 1}, {nullptr, nullptr, 0}};
  struct Case {
    int n, ext;
    const char *pattern;
    int w, h, want;
  } cases[] = {
      {1, 0, "", 0, 0, -1},         // one display: never a second
      {3, 2, "zzz", 0, 0, 2},       // the option wins over the name
      {3, 0, "hdmi", 0, 0, 1},      // names compare in lower case
      {3, 0, "HDMI", 0, 0, -1},     // ...so an upper-case pattern finds nothing
      {3, 0, "", 1280, 720, 0},     // first with the mode
      {3, 0, "", 800, 480, 1},
      {3, 0, "tv", 1280, 720, -1},  // named, but without the mode
      {3, 0, nullptr, 640, 480, -1},
      {3, -1, "panel", 0, 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vusk_pick_display(displays, c.n, c.ext, c.pattern, c.w, c.h), c.want)
        << c.n << " " << c.ext << " " << (c.pattern ? c.pattern : "null") << " " << c.w << "x" << c.h;
}

TEST_F(DummyWindow, PartialRectanglesAreNotPresented) {
  ASSERT_EQ(vusk_video_init(), 0);
  ASSERT_EQ(vusk_set_screen(64, 64, 8, 0x100), 0);
  int calls = 0;
  static int *counter;
  counter = &calls;
  vusk_state.blit_hook = [] {
    (*counter)++;
    return 0;
  };
  vusk_blit_to_video_plat(vusk_back_page, vusk_screen, 0, 0, 0, 0, 64, 64, 0);
  EXPECT_EQ(calls, 1);  // the hook takes every presentation
  vusk_state.blit_hook = nullptr;
  vusk_blit_to_video_plat(vusk_back_page, vusk_screen, 1, 0, 0, 0, 10, 10, 0);
  vusk_blit_to_video_plat(nullptr, vusk_screen, 0, 0, 0, 0, 10, 10, 0);
}

TEST_F(DummyWindow, KeyNamesAreUpperCase) {
  EXPECT_STREQ(vusk_get_key_name(SDL_SCANCODE_A), "A");
  EXPECT_STREQ(vusk_get_key_name(SDL_SCANCODE_RETURN), "RETURN");
  EXPECT_STREQ(vusk_get_key_name(SDL_SCANCODE_KP_ENTER), "KEYPAD ENTER");
}

TEST_F(DummyWindow, IconNeedsA32BitBitmap) {
  ASSERT_EQ(vusk_video_init(), 0);
  ASSERT_EQ(vusk_set_screen(64, 64, 8, 0x100), 0);
  cbitmap *b8 = vusk_create_bitmap(16, 16, 8);
  cbitmap *b32 = vusk_create_bitmap(16, 16, 32);
  vusk_set_window_icon(nullptr);
  vusk_set_window_icon(b8);
  vusk_set_window_icon(b32);
  vusk_video_exit();
  vusk_set_window_icon(nullptr);
  vusk_destroy_bitmap(b8);
  vusk_destroy_bitmap(b32);
}

TEST(FatalError, EndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(vusk_fatal_error("Unable to create window"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
