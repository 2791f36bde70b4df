// The second window under Xvfb with two X screens: the test starts itself
// again under xvfb-run; the inner run opens the main window, chooses the
// second display among SDL's real ones, opens the second window there and
// checks its size, its flags, the focus and grab rules through Xlib and
// SDL, and that closing the video frees it.
//
// Xvfb's second screen is a separate X screen whose bounds start at 0, 0 as
// the first one's do, and SDL places every window by position, so the
// second window shows on the first screen, over the main window. That
// overlap is what lets the test see the main window raised.
// gtest comes before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
// clang-format on
#include <dlfcn.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_events.h"
#include "framework/platform/vusk_platform.h"
#include "framework/platform/vusk_screen.h"
#include "tests/support/xvfb_rerun.h"

extern char **environ;

namespace {

TEST(SecondWindow, UnderXvfbWithTwoScreens) {
  k3test::rerun_under_xvfb("K3_X11_INNER", "-screen 0 800x600x24 -screen 1 640x480x24", "SecondWindow.Inner*",
                           {"SDL_VIDEODRIVER=x11"});
}

// Xlib is loaded at run time so that only this test needs it.
struct Xlib {
  void *lib = nullptr;
  int (*sync)(Display *, Bool) = nullptr;
  Status (*query_tree)(Display *, Window, Window *, Window *, Window **, unsigned *) = nullptr;
  int (*free)(void *) = nullptr;
  Status (*get_attributes)(Display *, Window, XWindowAttributes *) = nullptr;
  int (*set_focus)(Display *, Window, int, Time) = nullptr;
  Xlib() {
    lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return;
    sync = reinterpret_cast<decltype(sync)>(dlsym(lib, "XSync"));
    query_tree = reinterpret_cast<decltype(query_tree)>(dlsym(lib, "XQueryTree"));
    free = reinterpret_cast<decltype(free)>(dlsym(lib, "XFree"));
    get_attributes = reinterpret_cast<decltype(get_attributes)>(dlsym(lib, "XGetWindowAttributes"));
    set_focus = reinterpret_cast<decltype(set_focus)>(dlsym(lib, "XSetInputFocus"));
  }
  ~Xlib() {
    if (lib) dlclose(lib);
  }
  bool ok() const { return sync && query_tree && free && get_attributes && set_focus; }

  // The top-level windows of every screen, bottom to top per screen.
  std::vector<Window> top_level(Display *d) {
    std::vector<Window> out;
    for (int s = 0; s < ScreenCount(d); s++) {
      Window root, parent, *children = nullptr;
      unsigned n = 0;
      if (query_tree(d, RootWindow(d, s), &root, &parent, &children, &n) && children) {
        out.insert(out.end(), children, children + n);
        free(children);
      }
    }
    return out;
  }
  int stack_position(Display *d, Window w) {
    const std::vector<Window> all = top_level(d);
    for (size_t i = 0; i < all.size(); i++)
      if (all[i] == w) return (int)i;
    return -1;
  }
};

struct x_window {
  Display *display = nullptr;
  Window window = 0;
};
x_window x_of(SDL_Window *w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  return {info.info.x11.display, info.info.x11.window};
}

// Runs the player's event pump until cond holds, however long the server
// takes (the test's time limit stops a wait that never ends); true.
template <typename F>
bool pump_until(F cond) {
  for (;;) {
    vusk_handle_system_messages();
    if (cond()) return true;
    SDL_Delay(10);
  }
}

std::string read_log(FILE *f) {
  fflush(f);
  std::string s;
  rewind(f);
  char line[512];
  while (fgets(line, sizeof line, f)) s += line;
  return s;
}

TEST(SecondWindow, InnerOpenFocusGrabAndClose) {
  if (!getenv("K3_X11_INNER")) GTEST_SKIP() << "runs only under xvfb-run";
  Xlib x;
  ASSERT_TRUE(x.ok()) << "libX11 not found";
  FILE *log = tmpfile();
  ASSERT_NE(log, nullptr);
  vusk_state.log = log;
  vusk_config_default();
  cconfig.windowed = 1;
  cconfig.foreground_sleep_ms = cconfig.background_sleep_ms = 0;
  cconfig.fullscreen_method = 1;  // no grab of its own, so the rule's grab is what is seen
  vusk_state.window_size_set = 0;
  ASSERT_EQ(vusk_system_init(), 0);
  ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
  ASSERT_EQ(vusk_video_init(), 0);
  vusk_set_window_size(256, 256);
  ASSERT_EQ(vusk_set_screen(128, 128, 8, 0x100), 0);
  SDL_Window *main_window = vusk_get_sdl_window();
  ASSERT_NE(main_window, nullptr);
  const x_window xm = x_of(main_window);
  ASSERT_NE(xm.display, nullptr);
  Display *d = xm.display;

  // Choosing among SDL's displays: Xvfb names both "screen"; they differ by mode.
  ASSERT_EQ(vusk_num_video_displays(), 2) << "Xvfb was asked for two screens";
  EXPECT_EQ(vusk_choose_display("screen", 640, 480), 1);
  EXPECT_EQ(vusk_choose_display("screen", 800, 600), 0);
  EXPECT_EQ(vusk_choose_display("hdmi", 0, 0), -1);
  cconfig.ext_display = 1;
  EXPECT_EQ(vusk_choose_display("hdmi", 0, 0), 1);
  cconfig.ext_display = 0;

  // Opening at the size asked.
  const int chosen = vusk_choose_display("screen", 640, 480);
  ASSERT_EQ(vusk_open_display(chosen, 320, 200), 0);
  SDL_Window *second = vusk_get_display_window();
  ASSERT_NE(second, nullptr) << SDL_GetError();
  EXPECT_EQ(vusk_second_window_id(), SDL_GetWindowID(second));
  EXPECT_NE(read_log(log).find("vusk_open_display: 0 0 (320 200)\n"), std::string::npos);
  const Uint32 flags = SDL_GetWindowFlags(second);
  EXPECT_TRUE(flags & SDL_WINDOW_BORDERLESS);
  EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
  EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
  EXPECT_EQ(SDL_GL_GetCurrentWindow(), second) << "its GL context is made and current";
  const x_window xs_first = x_of(second);
  ASSERT_NE(xs_first.window, 0u);
  x.sync(d, False);
  XWindowAttributes attr;
  ASSERT_TRUE(x.get_attributes(d, xs_first.window, &attr));
  EXPECT_EQ(attr.width, 320);
  EXPECT_EQ(attr.height, 200);

  // A size of 0 takes the chosen display's size; the window before is freed.
  ASSERT_EQ(vusk_open_display(chosen, 0, 0), 0);
  second = vusk_get_display_window();
  ASSERT_NE(second, nullptr);
  const x_window xs = x_of(second);
  x.sync(d, False);
  ASSERT_TRUE(x.get_attributes(d, xs.window, &attr));
  EXPECT_EQ(attr.width, 640);
  EXPECT_EQ(attr.height, 480);
  EXPECT_EQ(x.stack_position(d, xs_first.window), -1) << "the first second window is gone";
  EXPECT_FALSE(SDL_GetWindowFlags(main_window) & SDL_WINDOW_MOUSE_GRABBED) << "a windowed main window does not grab";

  // Both windows shown before focus is moved.
  ASSERT_TRUE(pump_until([&] {
    XWindowAttributes a, b;
    return x.get_attributes(d, xm.window, &a) && x.get_attributes(d, xs.window, &b) && a.map_state == IsViewable &&
           b.map_state == IsViewable;
  }));

  // Focus on the main window: active.
  x.set_focus(d, xm.window, RevertToNone, CurrentTime);
  x.sync(d, False);
  EXPECT_TRUE(pump_until([] { return vusk_events.system_active == 1 && vusk_program_has_focus() == 1; }));
  EXPECT_EQ(vusk_is_app_active(), 1);

  // Focus away from both: the main window's loss makes the program inactive.
  x.set_focus(d, None, RevertToNone, CurrentTime);
  x.sync(d, False);
  EXPECT_TRUE(pump_until([] { return vusk_events.system_active == 0 && vusk_program_has_focus() == 0; }));
  EXPECT_EQ(vusk_is_app_active(), 0);

  // Focus on the second window: the program is active and the main window
  // is raised. (Showing the second window raised it already, so the second
  // is put on top first.)
  SDL_RaiseWindow(second);
  x.sync(d, False);
  ASSERT_GT(x.stack_position(d, xs.window), x.stack_position(d, xm.window));
  x.set_focus(d, xs.window, RevertToNone, CurrentTime);
  x.sync(d, False);
  EXPECT_TRUE(pump_until([&] {
    x.sync(d, False);
    return vusk_events.system_active == 1 && x.stack_position(d, xm.window) > x.stack_position(d, xs.window);
  })) << "active "
      << vusk_events.system_active;
  EXPECT_EQ(vusk_is_app_active(), 1);

  // The second window losing focus leaves the active flag as it is: only
  // the main window's loss clears it.
  x.set_focus(d, xs.window, RevertToNone, CurrentTime);
  x.sync(d, False);
  pump_until([&] { return (SDL_GetWindowFlags(second) & SDL_WINDOW_INPUT_FOCUS) != 0; });
  if (!(SDL_GetWindowFlags(main_window) & SDL_WINDOW_INPUT_FOCUS)) {
    x.set_focus(d, None, RevertToNone, CurrentTime);
    x.sync(d, False);
    EXPECT_TRUE(pump_until([] { return vusk_program_has_focus() == 0; }));
    EXPECT_EQ(vusk_events.system_active, 1);
  }

  // Fullscreen with a second window: the main window keeps the pointer. On
  // x11 the software path is forced and makes no grab; the renderer path
  // does, and opening the second window while fullscreen does too. SDL
  // takes the pointer once the grabbing window has the keyboard focus.
  auto grabs_once_focused = [&](SDL_Window *w) {
    const Window xw = x_of(w).window;
    if (!pump_until([&] {
          XWindowAttributes a;
          return x.get_attributes(d, xw, &a) && a.map_state == IsViewable;
        }))
      return false;
    x.set_focus(d, xw, RevertToNone, CurrentTime);
    x.sync(d, False);
    return pump_until([&] { return SDL_GetGrabbedWindow() == w && SDL_GetWindowGrab(w) == SDL_TRUE; });
  };
  cconfig.software_blit = 0;
  ASSERT_EQ(vusk_set_screen(128, 128, 8, 8), 0);
  main_window = vusk_get_sdl_window();
  ASSERT_NE(main_window, nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(main_window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (vusk_get_sdl_renderer()) {
    EXPECT_TRUE(SDL_GetWindowFlags(main_window) & SDL_WINDOW_MOUSE_GRABBED) << "renderer path";
    EXPECT_TRUE(grabs_once_focused(main_window)) << "renderer path";
  }
  cconfig.software_blit = 1;
  ASSERT_EQ(vusk_set_screen(128, 128, 8, 8), 0);
  main_window = vusk_get_sdl_window();
  ASSERT_NE(main_window, nullptr);
  EXPECT_FALSE(SDL_GetWindowFlags(main_window) & SDL_WINDOW_MOUSE_GRABBED) << "software path";
  ASSERT_EQ(vusk_open_display(chosen, 320, 200), 0);
  EXPECT_TRUE(SDL_GetWindowFlags(main_window) & SDL_WINDOW_MOUSE_GRABBED) << "opened while fullscreen";
  EXPECT_TRUE(grabs_once_focused(main_window)) << "opened while fullscreen";

  // Closing the video frees the second window.
  second = vusk_get_display_window();
  ASSERT_NE(second, nullptr);
  const Uint32 id = SDL_GetWindowID(second);
  const Window gone = x_of(second).window;
  vusk_video_exit();
  EXPECT_EQ(vusk_get_display_window(), nullptr);
  EXPECT_EQ(vusk_second_window_id(), 0u);
  EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
  x.sync(d, False);
  EXPECT_EQ(x.stack_position(d, gone), -1) << "its X window is destroyed";
  vusk_state.log = nullptr;
  fclose(log);
  vusk_system_exit();
}

}  // namespace
