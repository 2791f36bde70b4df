// The player's own update and draw hooks driven in this process against a
// real SDL window under Xvfb: the boot recorded frame by frame from the X
// screen, and the pause menu opened by a key sent through the X server.
// Frames are paced by the player's frame counter (the shell's clock is
// ours), never by wall time; after each drawn frame the X server is synced
// on SDL's own connection before the window is read back, so what is read
// is what that frame presented.
// gtest comes before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/platform/vusk_platform.h"
#include "framework/platform/vusk_screen.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_font.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "lang/lua.h"
#include "shell/menu/k3_pause_menu.h"
#include "tests/support/test_files.h"
#include "tests/support/xvfb_rerun.h"
// clang-format off
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
// clang-format on

extern char **environ;

namespace {

TEST(BootWindowOuter, UnderXvfb) {
  k3test::rerun_under_xvfb("K3_BOOT_X11_INNER", "-screen 0 800x600x24", "BootWindow.Inner*",
                           {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"});
}

// Xlib and XTest are loaded at run time so that only this test needs them.
struct Xlib {
  void *x11 = nullptr, *xtst = nullptr;
  int (*sync)(Display *, Bool) = nullptr;
  Bool (*translate)(Display *, Window, Window, int, int, int *, int *, Window *) = nullptr;
  XImage *(*get_image)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
  KeyCode (*keysym_to_keycode)(Display *, KeySym) = nullptr;
  int (*set_input_focus)(Display *, Window, int, Time) = nullptr;
  int (*fake_key)(Display *, unsigned, Bool, unsigned long) = nullptr;
  Xlib() {
    x11 = dlopen("libX11.so.6", RTLD_NOW);
    xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (x11) {
      sync = reinterpret_cast<decltype(sync)>(dlsym(x11, "XSync"));
      translate = reinterpret_cast<decltype(translate)>(dlsym(x11, "XTranslateCoordinates"));
      get_image = reinterpret_cast<decltype(get_image)>(dlsym(x11, "XGetImage"));
      keysym_to_keycode = reinterpret_cast<decltype(keysym_to_keycode)>(dlsym(x11, "XKeysymToKeycode"));
      set_input_focus = reinterpret_cast<decltype(set_input_focus)>(dlsym(x11, "XSetInputFocus"));
    }
    if (xtst) fake_key = reinterpret_cast<decltype(fake_key)>(dlsym(xtst, "XTestFakeKeyEvent"));
  }
};

int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

// The window and SDL's connection to the X server.
Display *x_display;
Window x_window;
Xlib *xl;

// One 128x128 picture read back from the window, as 0xRRGGBB.
using picture = std::vector<uint32_t>;

struct recorded_frame {
  int step;      // the boot step this update ran (the frame counter before it)
  int run_mode;  // after the update
  bool drawn;
  picture shown;     // read from the X screen
  picture expected;  // the back page through the display palette
};

uint32_t rgb(int index) { return vusk_palette_colour(vusk_palette, index & 255) & 0xFFFFFF; }

// The console colour 0..15 a displayed value stands for; -1 for others.
int console_colour(uint32_t v) {
  for (int c = 0; c < 16; c++)
    if (rgb(c) == v) return c;
  return -1;
}

void start_player() {
  static bool started = false;
  if (started) return;
  started = true;
  // A small window keeps each read-back short: two screen pixels a console
  // pixel.
  static char arg0[] = "test_shell_window", arg1[] = "-width", arg2[] = "256", arg3[] = "-height", arg4[] = "256",
              arg5[] = "-windowed", arg6[] = "1";
  static char *args[] = {arg0, arg1, arg2, arg3, arg4, arg5, arg6, nullptr};
  kuvo3_shell_clock = fake_clock;
  vusk_process.argc = 7;
  vusk_process.argv = args;
  vusk_main_init(7, args);
}

// The player may make its window again (a new screen size): ask each time.
bool find_window() {
  x_display = nullptr;
  x_window = 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  SDL_Window *w = vusk_get_sdl_window();
  if (w && SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11) {
    x_display = info.info.x11.display;
    x_window = info.info.x11.window;
  }
  return x_display != nullptr;
}

// One pass of the host loop with exactly one console frame.
bool host_frame() {
  vusk_handle_messages();
  vusk_state.skip_frame = 0;
  k3_exec_shell.frame_debt = 0;
  fake_now += 34;
  vusk_main_update();
  if (vusk_state.skip_frame) return false;
  vusk_main_draw();
  vusk_call_hook(vusk_hooks.blit_back_page);
  return true;
}

// The centre of every console pixel of the picture on the X screen.
picture read_window() {
  picture out(128 * 128, 0xFF000000u);
  if (!find_window()) return out;
  xl->sync(x_display, False);
  int rx = 0, ry = 0;
  Window child;
  xl->translate(x_display, x_window, DefaultRootWindow(x_display), 0, 0, &rx, &ry, &child);
  int x, y, w, h;
  get_dest_rect(&x, &y, &w, &h);
  if (w < 128 || h < 128) return out;
  XImage *img = xl->get_image(x_display, DefaultRootWindow(x_display), rx + x, ry + y, (unsigned)w, (unsigned)h,
                              AllPlanes, ZPixmap);
  if (!img) return out;
  for (int cy = 0; cy < 128; cy++)
    for (int cx = 0; cx < 128; cx++)
      out[(size_t)(cy * 128 + cx)] =
          (uint32_t)(XGetPixel(img, (cx * w + w / 2) / 128, (cy * h + h / 2) / 128) & 0xFFFFFF);
  XDestroyImage(img);
  return out;
}

picture back_page() {
  picture out(128 * 128);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) out[(size_t)(y * 128 + x)] = rgb(vusk_back_page->rows[y][x]);
  return out;
}

recorded_frame record() {
  recorded_frame f;
  f.step = pstate.counters.boot_frame;
  f.drawn = host_frame();
  f.run_mode = pstate.run.run_mode;
  f.shown = read_window();
  f.expected = back_page();
  return f;
}

int count(const picture &p, int x0, int y0, int x1, int y1, int colour) {
  int n = 0;
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) n += console_colour(p[(size_t)(y * 128 + x)]) == colour;
  return n;
}

class BootWindow : public ::testing::Test {
protected:
  void SetUp() override {
    if (!getenv("K3_BOOT_X11_INNER")) GTEST_SKIP() << "runs only under xvfb-run";
    static Xlib lib;
    xl = &lib;
    ASSERT_NE(xl->get_image, nullptr) << "libX11 not found";
    start_player();
    ASSERT_TRUE(find_window()) << "the player has no X11 window";
    ASSERT_NE(vusk_back_page, nullptr);
    ASSERT_NE(vusk_palette, nullptr);
  }
};

// Inner tests run in this order in one process: the boot, then the menu on
// the head cart it started, then a cart chosen on the head cart's own menu.
TEST_F(BootWindow, InnerBootFramesOnTheScreen) {
  ASSERT_EQ(pstate.run.run_mode, 2);
  ASSERT_EQ(pstate.counters.boot_frame, -15);
  std::vector<recorded_frame> frames;
  // Until the head cart has drawn a few frames of its own.
  for (int guard = 0; guard < 200; guard++) {
    frames.push_back(record());
    if (frames.size() > 3 && frames[frames.size() - 4].run_mode == 1) break;
  }
  ASSERT_EQ(frames.back().run_mode, 1) << "the head cart never started";

  // The window shows every drawn frame exactly as the player drew it.
  for (const auto &f : frames) {
    if (!f.drawn) continue;
    int differ = 0;
    for (size_t i = 0; i < f.shown.size(); i++) differ += f.shown[i] != f.expected[i];
    EXPECT_EQ(differ, 0) << "frame of step " << f.step;
  }

  auto at_step = [&](int step) -> const recorded_frame & {
    for (const auto &f : frames)
      if (f.step == step) return f;
    ADD_FAILURE() << "no frame of step " << step;
    return frames.front();
  };
  auto *logo = static_cast<cbitmap *>(cpod_get_item(pstate.resources.interface_pod, 2, VUSK_TYPE_BITMAP));
  ASSERT_NE(logo, nullptr);
  auto logo_shown = [&](const picture &p) {
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 40; x++)
        if (console_colour(p[(size_t)((y + 1) * 128 + x + 1)]) != (int)vusk_getpixel(logo, x, y)) return false;
    return true;
  };

  // Black until the first noise; the noise at step -3.
  EXPECT_EQ(count(at_step(-4).shown, 0, 0, 127, 127, 0), 128 * 128);
  EXPECT_LT(count(at_step(-3).shown, 0, 0, 127, 127, 0), 128 * 128 - 500);
  // Cleared at step 11 and still black at 25; the logo from step 26 on.
  EXPECT_EQ(count(at_step(25).shown, 0, 0, 127, 127, 0), 128 * 128);
  EXPECT_TRUE(logo_shown(at_step(26).shown)) << "the logo at (1, 1) in the frame of step 26";
  EXPECT_EQ(count(at_step(26).shown, 0, 12, 127, 17, 6), 0);
  EXPECT_GT(count(at_step(31).shown, 0, 12, 127, 17, 6), 20) << "the version line at step 31";
  // Step 76 starts the head cart: its frame still shows the boot screen,
  // the next one the cart's own first frame.
  const recorded_frame &last_boot = at_step(76);
  EXPECT_EQ(last_boot.run_mode, 0);
  EXPECT_TRUE(logo_shown(last_boot.shown));
  const recorded_frame &first_cart = at_step(77);
  EXPECT_EQ(first_cart.run_mode, 1);
  EXPECT_TRUE(first_cart.drawn);
  EXPECT_FALSE(logo_shown(first_cart.shown)) << "the head cart's first frame replaces the boot screen";
  EXPECT_EQ(first_cart.shown, first_cart.expected);
}

TEST_F(BootWindow, InnerPauseMenuFromAKeyOnTheXServer) {
  ASSERT_EQ(pstate.run.run_mode, 1) << "needs the head cart running";
  ASSERT_NE(xl->fake_key, nullptr) << "libXtst not found (scripts/deps.sh installs libxtst6)";
  // The key goes to the window with the input focus.
  ASSERT_TRUE(find_window());
  xl->set_input_focus(x_display, x_window, RevertToParent, CurrentTime);
  xl->sync(x_display, False);
  for (int i = 0; i < 3; i++) host_frame();
  ASSERT_EQ(app.pause_page, 0);

  const KeyCode p = xl->keysym_to_keycode(x_display, 0x70 /* XK_p */);
  ASSERT_NE(p, 0);
  xl->fake_key(x_display, p, True, 0);
  xl->sync(x_display, False);
  // The event reaches SDL's queue through the server; wait for it a frame
  // at a time, however long that takes.
  while (app.pause_page == 0) {
    host_frame();
    if (app.pause_page == 0) {
      struct timespec ts = {0, 20 * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
  xl->fake_key(x_display, p, False, 0);
  xl->sync(x_display, False);
  ASSERT_EQ(app.pause_page, 1) << "the pause key did not open the menu";
  for (int i = 0; i < 3; i++) host_frame();
  ASSERT_EQ(app.pause_page, 1) << "the menu stays open once the key is let go";
  EXPECT_TRUE(host_frame());
  picture shown = read_window();
  EXPECT_EQ(shown, back_page());

  // The outline in colour 7 around the entries, then each entry's label in
  // colour 7, the first with the pointer.
  const int n = app.pause_items;
  ASSERT_GE(n, 4);
  const int h = (n + 1) * 4;
  for (int x = 24; x <= 103; x++) {
    EXPECT_EQ(console_colour(shown[(size_t)((64 - h) * 128 + x)]), 7) << x;
    EXPECT_EQ(console_colour(shown[(size_t)((63 + h) * 128 + x)]), 7) << x;
  }
  for (int y = 64 - h; y <= 63 + h; y++) {
    EXPECT_EQ(console_colour(shown[(size_t)(y * 128 + 24)]), 7) << y;
    EXPECT_EQ(console_colour(shown[(size_t)(y * 128 + 103)]), 7) << y;
  }
  cbitmap *label = vusk_create_bitmap(128, 8, 8);
  ASSERT_NE(label, nullptr);
  for (int i = 0; i < n; i++) {
    const int y = 8 * i - h + 70, x = i == app.pause_selection ? 35 : 34;
    vusk_clear_bitmap(label);
    vusk_draw_text_ex(label, paused_menu_item[i].label, pstate.resources.font, 0, 0, VUSK_TEXT_ONE_COLOUR, 7);
    int lit = 0;
    for (int ly = 0; ly < 8; ly++)
      for (int lx = 0; lx + x < 104; lx++) {
        if (!vusk_getpixel(label, lx, ly)) continue;
        lit++;
        EXPECT_EQ(console_colour(shown[(size_t)((y + ly) * 128 + x + lx)]), 7)
            << '"' << paused_menu_item[i].label << "\" at " << x + lx << "," << y + ly;
      }
    EXPECT_GT(lit, 5) << paused_menu_item[i].label;
  }
  vusk_destroy_bitmap(label);
  EXPECT_STREQ(paused_menu_item[0].label, "continue");
  EXPECT_GT(count(shown, 25, 64 - h + 5, 31, 64 - h + 11, 7), 0) << "the pointer by the first entry";
}

// A key held down through the X server until the player has done what it
// should (a frame at a time, however long that takes), then let go.
bool hold_key_until(unsigned long keysym, const std::function<bool()> &done) {
  const KeyCode code = xl->keysym_to_keycode(x_display, keysym);
  if (!code) return false;
  xl->fake_key(x_display, code, True, 0);
  xl->sync(x_display, False);
  bool ok = false;
  while (!(ok = done())) {
    host_frame();
    if (!(ok = done())) {
      struct timespec ts = {0, 20 * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
  xl->fake_key(x_display, code, False, 0);
  xl->sync(x_display, False);
  return ok;
}

// The console colours of rows y..y+5 on the screen are exactly this line of
// console text (a text line is cleared across the whole width first).
bool console_line_at(const picture &p, int y, const char *text, int colour) {
  cbitmap *line = vusk_create_bitmap(128, 6, 8);
  vusk_clear_bitmap(line);
  vusk_draw_text_ex(line, text, pstate.resources.font, 0, 0, VUSK_TEXT_ONE_COLOUR, colour);
  bool same = true;
  for (int r = 0; r < 6 && same; r++)
    for (int x = 0; x < 128 && same; x++)
      same = console_colour(p[(size_t)((y + r) * 128 + x)]) == (int)line->rows[r][x];
  vusk_destroy_bitmap(line);
  return same;
}

bool report_shown(const picture &p) {
  for (int y = 0; y + 18 <= 120; y++)
    if (console_line_at(p, y, "syntax error line 6 (tab 0)", 14) && console_line_at(p, y + 6, "if x == then", 7) &&
        console_line_at(p, y + 12, "unexpected symbol near 'then'", 6))
      return true;
  return false;
}

bool stopped_bar_shown(const picture &p) {
  cbitmap *bar = vusk_create_bitmap(128, 8, 8);
  vusk_clear_bitmap(bar);
  vusk_rectfill(bar, 0, 1, 127, 7, 6);
  vusk_draw_text_ex(bar, " stopped. press button to exit", pstate.resources.font, 1, 2, VUSK_TEXT_ONE_COLOUR, 1);
  bool same = true;
  for (int r = 0; r < 8 && same; r++)
    for (int x = 0; x < 128 && same; x++)
      same = console_colour(p[(size_t)((120 + r) * 128 + x)]) == (int)bar->rows[r][x];
  vusk_destroy_bitmap(bar);
  return same;
}

// Snake, put in the carts folder with line 6 that does not compile, chosen
// on the head cart's menu with keys sent through the X server: the window
// shows its report over the stopped bar from the frame that tried to start
// it, the press that chose it leaves the player running, and a new press
// ends it.
TEST_F(BootWindow, InnerCartThatDoesNotCompileShowsItsReport) {
  ASSERT_EQ(pstate.run.run_mode, 1) << "needs the head cart running";
  ASSERT_NE(xl->fake_key, nullptr) << "libXtst not found (scripts/deps.sh installs libxtst6)";
  const std::string snake = std::string(pstate.paths.carts_root) + "snake.k3";
  struct remove_after {
    std::string path;
    ~remove_after() { unlink(path.c_str()); }
  } cleanup{snake};
  k3test::write_file(snake,
                     "kuvo-3 cartridge // https://kuvo3.example/\nversion 19\n__lua__\n-- snake\n-- eat the fruit\n\n"
                     "function _init()\n new_game()\nif x == then\nend\n");
  app.pause_page = 0;  // left open by the test before
  ASSERT_TRUE(find_window());
  xl->set_input_focus(x_display, x_window, RevertToParent, CurrentTime);
  xl->sync(x_display, False);
  for (int i = 0; i < 3; i++) host_frame();
  auto selection = [] {
    lua_getglobal(L0, "sel");
    const int sel = (int)lua_tointeger(L0, -1);
    lua_pop(L0, 1);
    return sel;
  };
  ASSERT_EQ(selection(), 1);
  ASSERT_TRUE(hold_key_until(0xff54 /* XK_Down */, [&] { return selection() == 2; }));
  for (int i = 0; i < 3; i++) host_frame();

  bool drawn = false;
  ASSERT_TRUE(hold_key_until(0x7a /* XK_z */, [&] {
    if (pstate.run.run_mode != 0) return false;
    drawn = !vusk_state.skip_frame;
    return true;
  })) << "the cart never failed to start";
  EXPECT_EQ(vusk_quit, 0) << "the press that chose the cart ended the player";
  EXPECT_TRUE(drawn) << "the frame that tried to start the cart was not presented";
  picture shown = read_window();
  EXPECT_EQ(shown, back_page());
  EXPECT_TRUE(report_shown(shown)) << "no report in the window";
  EXPECT_TRUE(stopped_bar_shown(shown)) << "no stopped bar in the window";

  for (int i = 0; i < 10; i++) host_frame();
  EXPECT_EQ(vusk_quit, 0);
  shown = read_window();
  EXPECT_TRUE(report_shown(shown));
  EXPECT_TRUE(stopped_bar_shown(shown));

  EXPECT_TRUE(hold_key_until(0x7a /* XK_z */, [] { return vusk_quit != 0; }))
      << "a press on the stopped screen ends the player";
}

}  // namespace
