// Presentation under SDL's dummy video driver: the renderer path read back
// through the renderer, the software path through the window surface.
#include <SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "framework/core/vusk_hooks.h"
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
  uint32_t expected(int px, int py) { return vusk_palette_colour(vusk_palette, 1 + (px / 8 + py / 8) % 4) & 0xFFFFFF; }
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
  EXPECT_EQ(vusk_open_display(5, 0, 0), 0);      // no such display: nothing opens
  EXPECT_EQ(vusk_second_window_id(), 0u);
}

TEST(DisplayChoice, ByOptionNameAndMode) {
  const int modes_a[] = {1920, 1080, 1280, 720};
  const int modes_b[] = {800, 480};
  const vusk_display_info displays[] = {
      {"Built-in Panel", modes_a, 2}, {"HDMI-A TV", modes_b, 1}, {nullptr, nullptr, 0}};
  struct Case {
    int n, ext;
    const char *pattern;
    int w, h, want;
  } cases[] = {
      {1, 0, "", 0, 0, -1},                                        // one display: never a second
      {3, 2, "zzz", 0, 0, 2},                                      // the option wins over the name
      {3, 0, "hdmi", 0, 0, 1},                                     // names compare in lower case
      {3, 0, "HDMI", 0, 0, -1},                                    // ...so an upper-case pattern finds nothing
      {3, 0, "", 1280, 720, 0},                                    // first with the mode
      {3, 0, "", 800, 480, 1},       {3, 0, "tv", 1280, 720, -1},  // named, but without the mode
      {3, 0, nullptr, 640, 480, -1}, {3, -1, "panel", 0, 0, 0},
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
  vusk_hooks.blit_hook = [] {
    (*counter)++;
    return 0;
  };
  vusk_blit_to_video_plat(vusk_back_page, vusk_screen, 0, 0, 0, 0, 64, 64, 0);
  EXPECT_EQ(calls, 1);  // the hook takes every presentation
  vusk_hooks.blit_hook = nullptr;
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

// The software path as it was first written: the whole surface cleared, then
// every destination row scaled pixel by pixel with the format test inside.
// The presenter must leave exactly this in the surface, frame after frame.
void reference_present(const cbitmap *pic, SDL_Surface *s, int x, int y, int w, int h) {
  for (int j = 0; j < s->h; j++) memset((uint8_t *)s->pixels + (size_t)s->pitch * j, 0, (size_t)s->w * 4);
  const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int64_t x1 = (int64_t)x + w, y1 = (int64_t)y + h;
  if (x1 > s->w) x1 = s->w;
  if (y1 > s->h) y1 = s->h;
  const int cols = (int)(x1 - x0), rows = (int)(y1 - y0);
  if (cols <= 0 || rows <= 0) return;
  const bool direct = s->format->format == SDL_PIXELFORMAT_ARGB8888 || s->format->format == SDL_PIXELFORMAT_RGB888;
  const int64_t xstep = ((int64_t)pic->width << 16) / cols;
  for (int i = 0; i < rows; i++) {
    const uint32_t *src = reinterpret_cast<const uint32_t *>(pic->rows[(int64_t)i * pic->height / rows]);
    uint32_t *d = reinterpret_cast<uint32_t *>((uint8_t *)s->pixels + (size_t)s->pitch * (y0 + i)) + x0;
    int64_t u = 0;
    for (int k = 0; k < cols; k++, u += xstep) {
      const uint32_t c = src[u >> 16];
      d[k] = direct ? c : SDL_MapRGB(s->format, (uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c);
    }
  }
}

TEST(SoftwarePresenter, LeavesTheSamePictureAsThePixelByPixelScaler) {
  struct Frame {
    int x, y, w, h;
    int changed_row;  // picture row repainted before this frame, -1 none
  };
  const Frame frames[] = {
      {10, 5, 256, 120, -1},                           // whole multiples of the picture
      {10, 5, 256, 120, -1},                           // nothing changed: nothing may go stale
      {10, 5, 256, 120, 7},                            // one row changed
      {10, 5, 256, 120, 29},                           // the last row
      {0, 0, 300, 200, 3},                             // a stretch by no whole factor, borders gone
      {0, 0, 300, 200, -1},    {50, 40, 100, 25, 12},  // smaller than the picture: rows and columns dropped
      {-20, -10, 400, 300, 0},                         // clamped into the surface
      {5000, 5000, 10, 10, 5},                         // nothing inside: all black
      {10, 5, 256, 120, -1},                           // back again after the empty frame
      {33, 17, 97, 61, 14},    {33, 17, 97, 61, 15},
  };
  const Uint32 formats[] = {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_BGR888,
                            SDL_PIXELFORMAT_RGBA8888};
  cbitmap *pic = vusk_create_bitmap(64, 30, 32);
  ASSERT_NE(pic, nullptr);
  for (Uint32 format : formats) {
    for (int y = 0; y < pic->height; y++)
      for (int x = 0; x < pic->width; x++)
        reinterpret_cast<uint32_t *>(pic->rows[y])[x] =
            0xFF000000u | (uint32_t)(x * 4) << 16 | (uint32_t)(y * 8) << 8 | (uint32_t)((x ^ y) * 3);
    SDL_Surface *got = SDL_CreateRGBSurfaceWithFormat(0, 300, 200, 32, format);
    SDL_Surface *want = SDL_CreateRGBSurfaceWithFormat(0, 300, 200, 32, format);
    ASSERT_TRUE(got && want) << SDL_GetError();
    ASSERT_GT(got->pitch, 0);
    // A new surface holds anything: the presenter owes it the black borders.
    memset(got->pixels, 0x5a, (size_t)got->pitch * got->h);
    int n = 0;
    for (const Frame &f : frames) {
      if (f.changed_row >= 0)
        for (int x = 0; x < pic->width; x++)
          reinterpret_cast<uint32_t *>(pic->rows[f.changed_row])[x] ^= 0x00102030u * (uint32_t)(n + 1);
      vusk_present_into_surface(pic, got, f.x, f.y, f.w, f.h);
      reference_present(pic, want, f.x, f.y, f.w, f.h);
      for (int y = 0; y < got->h; y++)
        ASSERT_EQ(memcmp((uint8_t *)got->pixels + (size_t)got->pitch * y,
                         (uint8_t *)want->pixels + (size_t)want->pitch * y, (size_t)got->w * 4),
                  0)
            << SDL_GetPixelFormatName(format) << " frame " << n << " row " << y;
      n++;
    }
    SDL_FreeSurface(got);
    SDL_FreeSurface(want);
  }
  vusk_destroy_bitmap(pic);
}

TEST(FatalError, EndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(vusk_fatal_error("Unable to create window"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
