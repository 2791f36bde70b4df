// One button state a frame, in every kind of cart, through the real event
// pump and the cart's own frame loop: the frames of the cart on which btn
// and btnp are true for a tap shorter than a frame, two taps in a row, a
// hold past the first auto-repeat and a second key of a held button; from
// keys, a controller button and the mouse (stat(34)); read btn only, btnp
// only, or both in either order, at the top of the frame or at its end. A
// press shows first in btn and btnp on the cart's next frame after it,
// whatever the frame's length or the order of the reads.
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_joystick.h"
#include "lang/lua.h"
#include "shell/capp.h"
#include "tests/shell/app/shell_fixture.h"

namespace {

using k3shelltest::cart_global;
using k3shelltest::update_after;

enum class Cart { update, update60, update_overrun, own_loop, own_loop_overrun, coroutine };
enum class Reads { btn, btnp, btn_then_btnp, btnp_then_btn, btn_at_end, btnp_at_end, btn_then_btnp_at_end,
                   btnp_then_btn_at_end };
enum class Device { key, pad, mouse };

const char *cart_name(Cart c) {
  switch (c) {
    case Cart::update: return "update";
    case Cart::update60: return "update60";
    case Cart::update_overrun: return "update_overrun";
    case Cart::own_loop: return "own_loop";
    case Cart::own_loop_overrun: return "own_loop_overrun";
    case Cart::coroutine: return "flip_in_a_coroutine";
  }
  return "";
}

const char *reads_name(Reads r) {
  switch (r) {
    case Reads::btn: return "btn";
    case Reads::btnp: return "btnp";
    case Reads::btn_then_btnp: return "btn_then_btnp";
    case Reads::btnp_then_btn: return "btnp_then_btn";
    case Reads::btn_at_end: return "btn_at_end";
    case Reads::btnp_at_end: return "btnp_at_end";
    case Reads::btn_then_btnp_at_end: return "btn_then_btnp_at_end";
    case Reads::btnp_then_btn_at_end: return "btnp_then_btn_at_end";
  }
  return "";
}

bool overruns(Cart c) { return c == Cart::update_overrun || c == Cart::own_loop_overrun; }

// The cart counts its frames in f and notes in H the frames where btn(4)
// (for the mouse: stat(34)'s left button) is true, in P those where btnp(4)
// is. An overrunning frame spends several budgets between its top and its
// end.
std::string cart_code(Cart cart, Reads reads, Device device) {
  const std::string held = device == Device::mouse ? "stat(34)&1==1" : "btn(4)";
  const std::string btn = "if " + held + " then H[#H+1]=f end ";
  const std::string btnp = "if btnp(4) then P[#P+1]=f end ";
  const std::string both = "local h,p=" + held + ",btnp(4) if h then H[#H+1]=f end if p then P[#P+1]=f end ";
  const std::string both_p_first = "local p,h=btnp(4)," + held + " if h then H[#H+1]=f end if p then P[#P+1]=f end ";
  std::string read;
  bool at_end = false;
  switch (reads) {
    case Reads::btn_at_end: at_end = true; [[fallthrough]];
    case Reads::btn: read = btn; break;
    case Reads::btnp_at_end: at_end = true; [[fallthrough]];
    case Reads::btnp: read = btnp; break;
    case Reads::btn_then_btnp_at_end: at_end = true; [[fallthrough]];
    case Reads::btn_then_btnp: read = both; break;
    case Reads::btnp_then_btn_at_end: at_end = true; [[fallthrough]];
    case Reads::btnp_then_btn: read = both_p_first; break;
  }
  const std::string heavy = overruns(cart) ? "for j=1,10 do for i=1,30000 do end end " : "for i=1,20 do end ";
  const std::string frame = "f+=1 " + (at_end ? heavy + read : read + heavy);
  std::string code = "poke(0x5f2d,1) f=0 H={} P={} ";
  switch (cart) {
    case Cart::update:
    case Cart::update_overrun: return code + "function _update() " + frame + "end function _draw() end";
    case Cart::update60: return code + "function _update60() " + frame + "end function _draw() end";
    case Cart::own_loop:
    case Cart::own_loop_overrun: return code + "while true do " + frame + "flip() end";
    case Cart::coroutine:
      return code + "co=cocreate(function() while true do " + frame + "flip() end end) while true do coresume(co) flip() end";
  }
  return code;
}

// What the cart saw of one input: the frames, counted from the first frame
// after the input began, where btn and btnp were true.
struct Seen {
  std::vector<int> btn, btnp;
};

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; i++) v.push_back(i);
  return v;
}

int pointer_mask;

class ButtonFrames : public k3shelltest::SixtyHertzHost {
protected:
  void SetUp() override {
    SixtyHertzHost::SetUp();
    // The pointer stands in a 128x128 window with the buttons pointer_mask holds.
    pointer_mask = 0;
    vusk_hooks.input.get_pointer = [](int *x, int *y) {
      *x = *y = 64;
      return pointer_mask;
    };
    vusk_hooks.input.get_window_size = [](int *w, int *h) { *w = *h = 128; };
    vusk_hooks.input.get_dest_rect = [](int *x, int *y, int *w, int *h) {
      *x = *y = 0;
      *w = *h = 128;
    };
  }
  void TearDown() override {
    close_pad();
    SixtyHertzHost::TearDown();
  }

  void start(Cart cart, Reads reads, Device device) {
    fps = cart == Cart::update60 ? 60 : 30;
    target = overruns(cart) ? 2 * fps : fps;
    ASSERT_TRUE(k3shelltest::start_cart(cart_code(cart, reads, device).c_str()));
    for (int i = 0; i < 8; i++) host_frame();
    ASSERT_EQ(pstate.run.run_mode, 1) << "the cart stopped";
  }

  // A pump that runs no console frame.
  void pump_only() { host_frame(0); }

  long frame() { return cart_global("f"); }
  // Host frames until the cart has begun frame n.
  void until_frame(long n) {
    for (int guard = 0; guard < 400 && frame() < n; guard++) host_frame();
    ASSERT_GE(frame(), n) << "the cart does not reach frame " << n;
  }

  std::vector<long> list(const char *name) {
    std::vector<long> v;
    if (!L0) return v;
    lua_getglobal(L0, name);
    for (int i = 1;; i++) {
      lua_rawgeti(L0, -1, i);
      const bool number = lua_isnumber(L0, -1);
      if (number) v.push_back(static_cast<long>(lua_tointeger(L0, -1)));
      lua_pop(L0, 1);
      if (!number) break;
    }
    lua_pop(L0, 1);
    return v;
  }

  // Runs one input, given as steps at the cart's frames counted from the
  // first after the input began, and returns what the cart saw of it.
  // steps[0] runs at once; the others once the cart has begun their frame.
  Seen input(const std::vector<std::pair<int, std::function<void()>>> &steps, int last_frame) {
    const size_t h0 = list("H").size(), p0 = list("P").size();
    const long first = frame() + 1;
    for (const auto &[at, step] : steps) {
      until_frame(first + at - 1);
      step();
    }
    until_frame(first + last_frame + 3);
    Seen seen;
    const std::vector<long> h = list("H"), p = list("P");
    for (size_t i = h0; i < h.size(); i++) seen.btn.push_back(static_cast<int>(h[i] - first));
    for (size_t i = p0; i < p.size(); i++) seen.btnp.push_back(static_cast<int>(p[i] - first));
    return seen;
  }

  // Input devices: player 0's O by its keys Z and C, pad buttons A and Y,
  // or the left mouse button.
  void push_key(bool down, SDL_Scancode s) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = s;
    e.key.keysym.sym = s == SDL_SCANCODE_Z ? SDLK_z : SDLK_c;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    // SDL's keyboard state follows the key as a real keyboard's events do
    // (a pushed event leaves it alone); the pump's snapshot reads it.
    const_cast<Uint8 *>(SDL_GetKeyboardState(nullptr))[s] = down ? 1 : 0;
  }
  void push_click(bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    pointer_mask = down ? 1 : 0;
  }
  void set_pad(bool down, SDL_GameControllerButton b) {
    ASSERT_NE(js_, nullptr);
    ASSERT_EQ(SDL_JoystickSetVirtualButton(js_, b, static_cast<Uint8>(down)), 0) << SDL_GetError();
  }
  // Down (second: the button's other key or pad button).
  void down(Device d, bool second = false) {
    if (d == Device::key) push_key(true, second ? SDL_SCANCODE_C : SDL_SCANCODE_Z);
    if (d == Device::pad) set_pad(true, second ? SDL_CONTROLLER_BUTTON_Y : SDL_CONTROLLER_BUTTON_A);
    if (d == Device::mouse) push_click(true);
  }
  void up(Device d, bool second = false) {
    if (d == Device::key) push_key(false, second ? SDL_SCANCODE_C : SDL_SCANCODE_Z);
    if (d == Device::pad) set_pad(false, second ? SDL_CONTROLLER_BUTTON_Y : SDL_CONTROLLER_BUTTON_A);
    if (d == Device::mouse) push_click(false);
  }
  // Down and up within one pump in which no frame runs (a pad's state is
  // read as the pump runs, so its tap takes two).
  void tap(Device d) {
    down(d);
    if (d == Device::pad) pump_only();
    up(d);
    pump_only();
  }

  void open_pad() {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    device_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_EQ(device_, 0) << "the controller is player 0's: " << SDL_GetError();
    ASSERT_EQ(vusk_joystick_init(), 0);
    js_ = SDL_JoystickOpen(device_);
    ASSERT_NE(js_, nullptr) << SDL_GetError();
    ASSERT_EQ(vusk_joystick_slot_open(device_), 1);
  }
  void close_pad() {
    if (!js_) return;
    suspend_program(0);
    SDL_JoystickClose(js_);
    SDL_JoystickDetachVirtual(device_);
    vusk_handle_messages();  // the removal closes the slot
    vusk_joystick_exit();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    js_ = nullptr;
  }

  // Every input of the table for this cart, device and reads.
  void run_inputs(Device d, Reads reads) {
    const bool wants_btn = reads != Reads::btnp && reads != Reads::btnp_at_end;
    const bool wants_btnp = d != Device::mouse && reads != Reads::btn && reads != Reads::btn_at_end;
    auto check = [&](const char *what, const Seen &seen, const std::vector<int> &btn, const std::vector<int> &btnp) {
      SCOPED_TRACE(what);
      if (wants_btn) {
        EXPECT_EQ(seen.btn, btn) << "btn";
      }
      if (wants_btnp) {
        EXPECT_EQ(seen.btnp, btnp) << "btnp";
      }
    };
    // A tap shorter than a frame, at several phases of the cart's frame.
    for (int phase = 0; phase < 4; phase++) {
      for (int i = 0; i < phase; i++) host_frame();
      check(("tap, phase " + std::to_string(phase)).c_str(), input({{0, [&] { tap(d); }}}, 0), {0}, {0});
    }
    // Two taps in a row: the second as soon as the update that took the
    // first has run. Two presses, though no update saw the button up; the
    // mouse, read only as held, shows the second a frame later.
    check("two taps", input({{0, [&] { tap(d); }}, {1, [&] { tap(d); }}}, 2),
          d == Device::mouse ? std::vector<int>{0, 2} : std::vector<int>{0, 1}, {0, 1});
    // Held past the first auto-repeat: 15 frames at 30 a second, then 4;
    // 30 at 60 a second, then 8.
    const int held = fps == 60 ? 40 : 22;
    check("held", input({{0, [&] { down(d); }}, {held, [&] { up(d); }}}, held),
          range(0, held - 1), fps == 60 ? std::vector<int>{0, 30, 38} : std::vector<int>{0, 15, 19});
    if (d == Device::mouse) return;
    // A second key of the held button: no new press, and the repeat does
    // not start over.
    check("second key",
          input({{0, [&] { down(d); }},
                 {3, [&] { down(d, true); }},
                 {6, [&] { up(d); }},
                 {9, [&] { up(d, true); }}},
                9),
          range(0, 8), {0});
  }

  SDL_Joystick *js_ = nullptr;
  int device_ = -1;
};

class KeyFrames : public ButtonFrames, public ::testing::WithParamInterface<std::tuple<Cart, Reads>> {};

TEST_P(KeyFrames, OneStateAFrame) {
  const auto [cart, reads] = GetParam();
  start(cart, reads, Device::key);
  run_inputs(Device::key, reads);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyFrames,
                         ::testing::Combine(::testing::Values(Cart::update, Cart::update60, Cart::update_overrun,
                                                              Cart::own_loop, Cart::own_loop_overrun,
                                                              Cart::coroutine),
                                            ::testing::Values(Reads::btn, Reads::btnp, Reads::btn_then_btnp,
                                                              Reads::btnp_then_btn, Reads::btn_at_end,
                                                              Reads::btnp_at_end, Reads::btn_then_btnp_at_end,
                                                              Reads::btnp_then_btn_at_end)),
                         [](const auto &info) {
                           return std::string(cart_name(std::get<0>(info.param))) + "_" +
                                  reads_name(std::get<1>(info.param));
                         });

// A coroutine that flips with the main thread resuming it at once: its
// frames come many to a console frame, and each press still shows in btnp
// on one of them, a held button once (its repeats off).
TEST_F(ButtonFrames, CoroutineFlippingAloneSeesEachPressOnce) {
  fps = target = 30;
  ASSERT_TRUE(k3shelltest::start_cart(
      "poke(0x5f5c,255) n=0 g=0 co=cocreate(function() while true do g+=1/256 if btnp(4) then n+=1 end "
      "for i=1,50 do end flip() end end) while true do coresume(co) end"));
  for (int i = 0; i < 8; i++) host_frame();
  ASSERT_EQ(pstate.run.run_mode, 1);
  const long g0 = cart_global("g");  // its frames / 256
  for (int round = 1; round <= 5; round++) {
    tap(Device::key);
    for (int i = 0; i < 6; i++) host_frame();
    EXPECT_EQ(cart_global("n"), round);
  }
  EXPECT_GT(cart_global("g") - g0, 1) << "many of the coroutine's frames a console frame";
  down(Device::key);
  for (int i = 0; i < 30; i++) host_frame();
  up(Device::key);
  host_frame();
  EXPECT_EQ(cart_global("n"), 6);
}

class PadAndMouseFrames : public ButtonFrames,
                          public ::testing::WithParamInterface<std::tuple<Device, Cart, Reads>> {};

TEST_P(PadAndMouseFrames, OneStateAFrame) {
  const auto [device, cart, reads] = GetParam();
  if (device == Device::pad) open_pad();
  start(cart, reads, device);
  run_inputs(device, reads);
}

INSTANTIATE_TEST_SUITE_P(Table, PadAndMouseFrames,
                         ::testing::Combine(::testing::Values(Device::pad, Device::mouse),
                                            ::testing::Values(Cart::update, Cart::update60, Cart::update_overrun,
                                                              Cart::own_loop, Cart::own_loop_overrun,
                                                              Cart::coroutine),
                                            ::testing::Values(Reads::btnp_then_btn, Reads::btn_then_btnp_at_end)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param) == Device::pad ? "pad_" : "mouse_") +
                                  cart_name(std::get<1>(info.param)) + "_" + reads_name(std::get<2>(info.param));
                         });

}  // namespace
