// The player in a real X window under Xvfb: a few seconds after start the
// window must show the head cart's title screen. The test starts itself
// again under xvfb-run; the inner run starts the player, takes a picture of
// the X screen through Xlib and looks for the title screen's colours.
// gtest comes before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "tests/support/xvfb_rerun.h"
#include "tests/support/test_files.h"

extern char **environ;

namespace {

std::vector<char *> c_strings(std::vector<std::string> &v) {
  std::vector<char *> out;
  for (auto &s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

TEST(TitleScreen, ShowsUnderXvfb) {
  k3test::rerun_under_xvfb("K3_X11_INNER", "-screen 0 800x600x24", "TitleScreen.Inner*", {});
}

// Xlib is loaded at run time so that only this test needs it.
struct Xlib {
  void *lib = nullptr;
  Display *(*open_display)(const char *) = nullptr;
  int (*close_display)(Display *) = nullptr;
  XImage *(*get_image)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
  Xlib() {
    lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return;
    open_display = reinterpret_cast<decltype(open_display)>(dlsym(lib, "XOpenDisplay"));
    close_display = reinterpret_cast<decltype(close_display)>(dlsym(lib, "XCloseDisplay"));
    get_image = reinterpret_cast<decltype(get_image)>(dlsym(lib, "XGetImage"));
  }
  ~Xlib() {
    if (lib) dlclose(lib);
  }
};

void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// The console colours 0..15 as the display shows them.
std::vector<uint32_t> console_colours() {
  std::vector<uint32_t> colours;
  cpod *data = vusk_load_pod(K3_BIN_DIR "/data.pod");
  if (!data) return colours;
  auto *f = static_cast<cfile *>(cpod_get_item(data, 1, VUSK_TYPE_FILE));
  cpod *gfx = nullptr;
  if (f) {
    f->pos = 0;
    gfx = vusk_load_pod_file(f);
  }
  auto *pal = gfx ? static_cast<cpalette *>(cpod_get_item(gfx, 1, VUSK_TYPE_PALETTE)) : nullptr;
  if (pal)
    for (int i = 0; i < 16; i++) colours.push_back(vusk_palette_colour(pal, i) & 0xFFFFFF);
  vusk_destroy_pod(gfx);
  vusk_destroy_pod(data);
  return colours;
}

TEST(TitleScreen, InnerTitleScreenAfterStart) {
  if (!getenv("K3_X11_INNER")) GTEST_SKIP() << "runs only under xvfb-run";
  std::vector<uint32_t> colours = console_colours();
  ASSERT_EQ(colours.size(), 16u);

  k3test::TempDir home;
  std::vector<std::string> args = {K3_BIN_DIR "/kuvo3_dyn"};
  std::vector<std::string> env_store = {"HOME=" + home.path(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"};
  for (char **e = environ; *e; e++) {
    std::string kv = *e;
    if (kv.rfind("HOME=", 0) == 0 || kv.rfind("SDL_", 0) == 0) continue;
    env_store.push_back(kv);
  }
  auto argv = c_strings(args);
  auto envp = c_strings(env_store);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);

  Xlib x;
  ASSERT_NE(x.get_image, nullptr) << "libX11 not found";
  Display *d = x.open_display(nullptr);
  ASSERT_NE(d, nullptr);
  // The title screen shows once the boot has reached the head cart; look
  // for it for as long as the player takes to get there (the test's time
  // limit stops one that never does), or until the player ends.
  std::map<int, int> counts;
  int status = 0;
  bool ended = false;
  for (;;) {
    sleep_ms(200);
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      ADD_FAILURE() << "the player ended before it showed the title screen";
      break;
    }
    int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    XImage *img = x.get_image(d, RootWindow(d, DefaultScreen(d)), 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    counts.clear();
    for (int py = 0; py < h; py++)
      for (int px = 0; px < w; px++) {
        uint32_t v = (uint32_t)(XGetPixel(img, px, py) & 0xFFFFFF);
        for (int c = 0; c < 16; c++)
          if (colours[(size_t)c] == v) counts[c]++;
      }
    if (const char *out = getenv("K3_SCREENSHOT_PPM")) {
      FILE *fp = fopen(out, "wb");
      if (fp) {
        fprintf(fp, "P6 %d %d 255\n", w, h);
        for (int py = 0; py < h; py++)
          for (int px = 0; px < w; px++) {
            unsigned long v = XGetPixel(img, px, py);
            unsigned char rgb[3] = {(unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v};
            fwrite(rgb, 1, 3, fp);
          }
        fclose(fp);
      }
    }
    XDestroyImage(img);
    // The framed title (dark blue box, light blue outline, yellow and white
    // title text), the planet (dark purple, pink) and the menu in light grey.
    if (counts[1] > 500 && counts[12] > 300 && counts[10] > 50 && counts[2] > 300 && counts[14] > 100 && counts[6] > 50)
      break;
  }
  x.close_display(d);
  if (!ended) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  EXPECT_GT(counts[1], 500);
  EXPECT_GT(counts[12], 300);
  EXPECT_GT(counts[10], 50);
  EXPECT_GT(counts[2], 300);
  EXPECT_GT(counts[14], 100);
  EXPECT_GT(counts[6], 50);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the player did not end cleanly";
}

}  // namespace
