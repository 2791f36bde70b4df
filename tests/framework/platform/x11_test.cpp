// A real X window under Xvfb: the test starts itself again under xvfb-run,
// and the inner run opens the window, shows a page and compares a screenshot
// of the window taken through Xlib with the expected picture.
// gtest comes before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <dlfcn.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_platform.h"
#include "framework/platform/vusk_screen.h"
#include "tests/support/xvfb_rerun.h"

extern char **environ;

namespace {

TEST(X11Window, ShowsThePageUnderXvfb) {
  k3test::rerun_under_xvfb("K3_X11_INNER", "-screen 0 800x600x24", "X11Window.Inner*", {"SDL_VIDEODRIVER=x11"});
}

// Xlib is loaded at run time so that only this test needs it.
struct Xlib {
  void *lib = nullptr;
  XImage *(*get_image)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
  int (*sync)(Display *, Bool) = nullptr;
  Status (*get_attributes)(Display *, Window, XWindowAttributes *) = nullptr;
  Xlib() {
    lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return;
    get_image = reinterpret_cast<decltype(get_image)>(dlsym(lib, "XGetImage"));
    sync = reinterpret_cast<decltype(sync)>(dlsym(lib, "XSync"));
    get_attributes = reinterpret_cast<decltype(get_attributes)>(dlsym(lib, "XGetWindowAttributes"));
  }
  ~Xlib() {
    if (lib) dlclose(lib);
  }
};

TEST(X11Window, InnerScreenshotMatches) {
  if (!getenv("K3_X11_INNER")) GTEST_SKIP() << "runs only under xvfb-run";
  vusk_config_default();
  cconfig.windowed = 1;
  vusk_state.window_size_set = 0;
  ASSERT_EQ(vusk_system_init(), 0);
  ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
  EXPECT_EQ(cconfig.software_blit, 1);  // forced on x11
  ASSERT_EQ(vusk_video_init(), 0);
  vusk_set_window_size(256, 256);
  ASSERT_EQ(vusk_set_screen(128, 128, 8, 0x100), 0);
  ASSERT_EQ(vusk_get_windowed(), 1);
  for (int i = 0; i < 256; i++) {
    vusk_palette->rgb[3 * i] = (unsigned char)(i * 50);
    vusk_palette->rgb[3 * i + 1] = (unsigned char)(i * 90);
    vusk_palette->rgb[3 * i + 2] = (unsigned char)(250 - i * 20);
  }
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) vusk_back_page->rows[y][x] = (unsigned char)((x / 16 + 2 * (y / 16)) % 5);
  SDL_Window *win = vusk_get_sdl_window();
  ASSERT_NE(win, nullptr);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(win, &info));
  Xlib x;
  ASSERT_NE(x.get_image, nullptr) << "libX11 not found";
  ASSERT_NE(x.get_attributes, nullptr);
  // Frames until the server shows the window, however long it takes, then
  // one more that it has drawn by the time the sync returns.
  for (XWindowAttributes a{};;) {
    SDL_PumpEvents();
    vusk_blit_back_page();
    x.sync(info.info.x11.display, False);
    if (x.get_attributes(info.info.x11.display, info.info.x11.window, &a) && a.map_state == IsViewable) break;
    SDL_Delay(10);
  }
  vusk_blit_back_page();
  x.sync(info.info.x11.display, False);
  int ww, wh;
  SDL_GetWindowSize(win, &ww, &wh);
  ASSERT_EQ(ww, 256);
  ASSERT_EQ(wh, 256);
  XImage *img = x.get_image(info.info.x11.display, info.info.x11.window, 0, 0, 256, 256, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  int wrong = 0;
  for (int py = 0; py < 128; py++)
    for (int px = 0; px < 128; px++) {
      const unsigned long v = XGetPixel(img, px * 2 + 1, py * 2 + 1);
      const uint32_t got = (uint32_t)(v & 0xFFFFFF);
      const uint32_t want = vusk_palette_colour(vusk_palette, (px / 16 + 2 * (py / 16)) % 5) & 0xFFFFFF;
      if (got != want && wrong++ < 5)
        ADD_FAILURE() << "pixel " << px << "," << py << std::hex << " got " << got << " want " << want;
    }
  EXPECT_EQ(wrong, 0);
  XDestroyImage(img);
  vusk_video_exit();
  vusk_system_exit();
}

}  // namespace
