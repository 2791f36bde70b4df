// One button state a frame, in every kind of cart, through the real event
// pump and the cart's own frame loop: the frames of the cart on which btn
// and btnp are true for a tap shorter than a frame, two taps in a row, a
// hold past the first auto-repeat and a second key of a held button; from
// keys, a controller button and the mouse (stat(34)); read btn only, btnp
// only, or both in either order, at the top of the frame or at its end. A
// press shows first in btn and btnp on the first of the cart's frames to
// read after it, whatever the frame's length or the order of the reads;
// auto-repeat keeps the console's time however long the cart's frames are.
//
// Then the carts whose frames are not a loop of short ones: a cart that
// polls the buttons without ever ending its frame (at the top level, in
// _init, in _update, or flipping inside _update) sees a press and a release
// within two console frames once its wait is under way; presses counted by
// carts that yield, that resume a flipping coroutine, or that take the
// pause button, by frames that run over into the next console frame and
// read the button twice, and by waits in a coroutine the budget suspends;
// two taps and two clicks inside one long frame; a tap and a hold in an
// _update the main loop runs twice a console frame at half rate; a hold in
// a loop whose frames span two console frames; and the pause key in every
// kind of cart.
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_joystick.h"
#include "lang/lua.h"
#include "shell/capp.h"
#include "tests/shell/app/shell_fixture.h"

namespace {

using k3shelltest::cart_global;
using k3shelltest::update_after;

// The host runs 60 passes a second; the console frames come at the cart's
// rate among them.
constexpr int host_hz = 60;

enum class Cart {
  update,
  update60,
  update_overrun,
  own_loop,
  own_loop_overrun,
  coroutine,
  own_loop_yield,         // ends its frames with yield() rather than flip()
  reads_after_coroutine,  // the main thread reads after resuming a coroutine that flips
  flip_in_update          // _update never returns: its frames end at its flips
};
enum class Reads {
  btn,
  btnp,
  btn_then_btnp,
  btnp_then_btn,
  btn_at_end,
  btnp_at_end,
  btn_then_btnp_at_end,
  btnp_then_btn_at_end
};
enum class Device { key, pad, mouse };

const char *cart_name(Cart c) {
  switch (c) {
    case Cart::update: return "update";
    case Cart::update60: return "update60";
    case Cart::update_overrun: return "update_overrun";
    case Cart::own_loop: return "own_loop";
    case Cart::own_loop_overrun: return "own_loop_overrun";
    case Cart::coroutine: return "flip_in_a_coroutine";
    case Cart::own_loop_yield: return "own_loop_yield";
    case Cart::reads_after_coroutine: return "reads_after_coroutine";
    case Cart::flip_in_update: return "flip_in_update";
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
// is, and in r the last frame that has come to its reads. An overrunning
// frame spends several budgets between its top and its end.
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
  const std::string frame = "f+=1 " + (at_end ? heavy + "r=f " + read : "r=f " + read + heavy);
  std::string code = "poke(0x5f2d,1) f=0 r=0 H={} P={} ";
  switch (cart) {
    case Cart::update:
    case Cart::update_overrun: return code + "function _update() " + frame + "end function _draw() end";
    case Cart::update60: return code + "function _update60() " + frame + "end function _draw() end";
    case Cart::own_loop:
    case Cart::own_loop_overrun: return code + "while true do " + frame + "flip() end";
    case Cart::coroutine:
      return code + "co=cocreate(function() while true do " + frame +
             "flip() end end) while true do coresume(co) flip() end";
    case Cart::own_loop_yield: return code + "while true do " + frame + "yield() end";
    case Cart::reads_after_coroutine:
      return code + "co=cocreate(function() while true do flip() end end) while true do coresume(co) " + frame +
             "flip() end";
    case Cart::flip_in_update:
      return code + "function _update() while true do " + frame + "flip() end end function _draw() end";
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

// The auto-repeat of a held button, in console frames after the press at
// the cart's rate (fps): the first step 15 frames at 30 a second, then one
// every 4.
int repeat_delay(int fps) { return 15 * fps / 30; }
int repeat_interval(int fps) { return 4 * fps / 30; }

// The console frames after the press at which a button held for `held`
// console frames steps.
std::vector<int> repeat_steps(int fps, double held) {
  std::vector<int> steps;
  for (int t = repeat_delay(fps); t < held; t += repeat_interval(fps)) steps.push_back(t);
  return steps;
}

// Checks the cart frames (counted from the press's) on which btnp showed a
// button held from the start of frame 0 to that of frame `held`, in a cart
// whose frames span k console frames each: the press, then each
// auto-repeat step on the first frame after it, so within a frame of
// step / k, and in a frame of its own. A step near the release may or may
// not come in; none past it.
void check_repeats(const std::vector<int> &btnp, int fps, int held, double k) {
  if (k < 1.2) {
    std::vector<int> want{0};
    for (int t : repeat_steps(fps, held)) want.push_back(t);
    EXPECT_EQ(btnp, want) << "btnp";
    return;
  }
  const std::vector<int> surely = repeat_steps(fps, (held - 1) * k), maybe = repeat_steps(fps, (held + 1) * k);
  ASSERT_FALSE(btnp.empty()) << "btnp: no press";
  EXPECT_EQ(btnp[0], 0) << "btnp: the press";
  EXPECT_GE(btnp.size(), surely.size() + 1)
      << "btnp: too few steps, frames of " << k << " console frames: " << ::testing::PrintToString(btnp);
  EXPECT_LE(btnp.size(), maybe.size() + 1)
      << "btnp: too many steps, frames of " << k << " console frames: " << ::testing::PrintToString(btnp);
  for (size_t i = 1; i < btnp.size() && i <= maybe.size(); i++) {
    EXPECT_NEAR(btnp[i], maybe[i - 1] / k, 1.0)
        << "btnp: step " << i << " at console frame " << maybe[i - 1] << ", frames of " << k
        << " console frames: " << ::testing::PrintToString(btnp);
    EXPECT_GT(btnp[i], btnp[i - 1]) << "btnp: two steps on one frame";
  }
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
    // No key left down for the next test, though this one stopped half-way.
    Uint8 *keys = const_cast<Uint8 *>(SDL_GetKeyboardState(nullptr));
    for (SDL_Scancode s : {SDL_SCANCODE_Z, SDL_SCANCODE_C, SDL_SCANCODE_P}) keys[s] = 0;
    pointer_mask = 0;
    SixtyHertzHost::TearDown();
  }

  void start(Cart cart, Reads reads, Device device) {
    start_code(cart_code(cart, reads, device), cart == Cart::update60 ? 60 : 30, overruns(cart));
    if (overruns(cart)) measure_frame_length();
  }
  // A cart that may overrun runs below a target twice its rate (its rate
  // is not halved).
  void start_code(const std::string &code, int rate, bool long_frames) {
    fps = rate;
    target = long_frames ? 2 * fps : fps;
    k = 1;
    ASSERT_TRUE(k3shelltest::start_cart(code.c_str())) << code;
    for (int i = 0; i < 8; i++) host_frame();
    ASSERT_EQ(pstate.run.run_mode, 1) << "the cart stopped";
  }
  // k: the console frames the cart's frames span, on average over a
  // second.
  void measure_frame_length() {
    until_frame(frame() + 1);
    const long f0 = frame();
    const int c0 = app.frame_counter;
    for (int i = 0; i < host_hz; i++) host_frame();
    ASSERT_GT(frame(), f0) << "the cart ends no frame";
    k = static_cast<double>(app.frame_counter - c0) / static_cast<double>(frame() - f0);
  }
  // Host frames per console frame.
  int host_frames_per_frame() const { return host_hz / fps; }

  // A pump that runs no console frame.
  void pump_only() { host_frame(0); }

  long frame() { return cart_global("f"); }
  // Host frames until the cart has begun frame n.
  void until_frame(long n) {
    for (int guard = 0; guard < 400 && frame() < n; guard++) host_frame();
    ASSERT_GE(frame(), n) << "the cart does not reach frame " << n;
  }

  // A list of numbers of the cart: their integer parts, or (raw) their
  // 16.16 values.
  std::vector<long> list(const char *name, bool raw = false) {
    std::vector<long> v;
    if (!L0) return v;
    lua_getglobal(L0, name);
    for (int i = 1;; i++) {
      lua_rawgeti(L0, -1, i);
      const bool number = lua_isnumber(L0, -1);
      if (number) v.push_back(raw ? static_cast<long>(lua_tonumber(L0, -1)) : static_cast<long>(lua_tointeger(L0, -1)));
      lua_pop(L0, 1);
      if (!number) break;
    }
    lua_pop(L0, 1);
    return v;
  }

  // Host frames until the cart has come to the reads of frame n.
  void until_read(long n) {
    for (int guard = 0; guard < 400 && cart_global("r") < n; guard++) host_frame();
    ASSERT_GE(cart_global("r"), n) << "the cart does not read in frame " << n;
  }

  // Runs one input, given as steps at the cart's frames counted from the
  // first whose reads come after the input began (the frame under way,
  // when its reads are still to come), and returns what the cart saw of
  // it. steps[0] runs at once; the others once the cart has read its
  // buttons in the frame before theirs. A press shows on the first frame
  // that reads after it: one that reads only at its end, a console frame
  // or more after its top, sees what came in meanwhile.
  Seen input(const std::vector<std::pair<int, std::function<void()>>> &steps, int last_frame) {
    const size_t h0 = list("H").size(), p0 = list("P").size();
    const long first = cart_global("r") == frame() ? frame() + 1 : frame();
    for (const auto &[at, step] : steps) {
      until_read(first + at - 1);
      step();
    }
    until_read(first + last_frame + 3);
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
    e.key.keysym.sym = 'a' + (s - SDL_SCANCODE_A);  // letters only, as a US layout types them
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
  void tap_key(SDL_Scancode s) {
    push_key(true, s);
    push_key(false, s);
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
    // 30 at 60 a second, then 8 (in frames of a console frame: {0, 15, 19}
    // and {0, 30, 38}).
    const int held = fps == 60 ? 40 : 22;
    auto check_held = [&](const char *what, const Seen &seen, int frames) {
      SCOPED_TRACE(what);
      if (wants_btn) {
        EXPECT_EQ(seen.btn, range(0, frames - 1)) << "btn";
      }
      if (wants_btnp) check_repeats(seen.btnp, fps, frames, k);
    };
    check_held("held", input({{0, [&] { down(d); }}, {held, [&] { up(d); }}}, held), held);
    if (d == Device::mouse) return;
    // A second key of the held button: no new press, and the repeat does
    // not start over.
    check_held(
        "second key",
        input({{0, [&] { down(d); }}, {3, [&] { down(d, true); }}, {6, [&] { up(d); }}, {9, [&] { up(d, true); }}}, 9),
        9);
  }

  double k = 1;  // console frames a frame of the cart spans
  SDL_Joystick *js_ = nullptr;
  int device_ = -1;
};

class KeyFrames : public ButtonFrames, public ::testing::WithParamInterface<std::tuple<Cart, Reads>> {};

TEST_P(KeyFrames, OneStateAFrame) {
  const auto [cart, reads] = GetParam();
  start(cart, reads, Device::key);
  run_inputs(Device::key, reads);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyFrames,
    ::testing::Combine(::testing::Values(Cart::update, Cart::update60, Cart::update_overrun, Cart::own_loop,
                                         Cart::own_loop_overrun, Cart::coroutine, Cart::own_loop_yield,
                                         Cart::reads_after_coroutine, Cart::flip_in_update),
                       ::testing::Values(Reads::btn, Reads::btnp, Reads::btn_then_btnp, Reads::btnp_then_btn,
                                         Reads::btn_at_end, Reads::btnp_at_end, Reads::btn_then_btnp_at_end,
                                         Reads::btnp_then_btn_at_end)),
    [](const auto &info) {
      return std::string(cart_name(std::get<0>(info.param))) + "_" + reads_name(std::get<1>(info.param));
    });

// A coroutine that flips with the main thread resuming it at once: the
// cart's frame never ends (the coroutine's flips go back to the main
// thread), and its many flips a console frame may each see a press, but
// only within the one console frame where the press shows: the times the
// cart notes at btnp (t() moves on with each console frame) are one for
// each tap, and one for a held button with its repeats off.
TEST_F(ButtonFrames, CoroutineFlippingAloneSeesEachPressInOneConsoleFrame) {
  start_code(
      "poke(0x5f5c,255) T={} g=0 co=cocreate(function() while true do g+=1/256 if btnp(4) then T[#T+1]=t() end "
      "for i=1,50 do end flip() end end) while true do coresume(co) end",
      30, false);
  const long g0 = cart_global("g");  // its frames / 256
  std::set<long> times;              // the console frames that showed a press
  auto one_console_frame = [&](const char *what) {
    SCOPED_TRACE(what);
    const std::vector<long> all = list("T", true);
    std::set<long> seen(all.begin(), all.end());
    for (long t : times) seen.erase(t);
    EXPECT_EQ(seen.size(), 1u) << "console frames on which btnp showed the press: " << ::testing::PrintToString(seen);
    times.insert(seen.begin(), seen.end());
  };
  for (int round = 1; round <= 5; round++) {
    for (int i = 0; i < round % 3; i++) host_frame();
    tap(Device::key);
    for (int i = 0; i < 3 * host_frames_per_frame(); i++) host_frame();
    one_console_frame(("tap " + std::to_string(round)).c_str());
  }
  EXPECT_GT(cart_global("g") - g0, 1) << "many of the coroutine's frames a console frame";
  down(Device::key);
  for (int i = 0; i < host_hz / 2; i++) host_frame();
  up(Device::key);
  host_frame();
  one_console_frame("held");
}

class PadAndMouseFrames : public ButtonFrames, public ::testing::WithParamInterface<std::tuple<Device, Cart, Reads>> {};

TEST_P(PadAndMouseFrames, OneStateAFrame) {
  const auto [device, cart, reads] = GetParam();
  if (device == Device::pad) open_pad();
  start(cart, reads, device);
  run_inputs(device, reads);
}

INSTANTIATE_TEST_SUITE_P(Table, PadAndMouseFrames,
                         ::testing::Combine(::testing::Values(Device::pad, Device::mouse),
                                            ::testing::Values(Cart::update, Cart::update60, Cart::update_overrun,
                                                              Cart::own_loop, Cart::own_loop_overrun, Cart::coroutine,
                                                              Cart::own_loop_yield, Cart::reads_after_coroutine,
                                                              Cart::flip_in_update),
                                            ::testing::Values(Reads::btnp_then_btn, Reads::btn_then_btnp_at_end)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param) == Device::pad ? "pad_" : "mouse_") +
                                  cart_name(std::get<1>(info.param)) + "_" + reads_name(std::get<2>(info.param));
                         });

// Carts that wait for a button by polling it, never ending their frame
// while they wait: each counts in s the waits it has come through. Each
// step puts Z down or up; the cart must come through its wait within two
// console frames, and wait again.
struct WaitCase {
  const char *what;
  const char *code;
  std::vector<bool> steps;  // Z down (true) or up
};

void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.what; }

const WaitCase wait_cases[] = {
    {"top_level_btn",
     "s=0 while true do repeat until btn(4) s+=1 repeat until not btn(4) s+=1 end",
     {true, false, true, false, true, false}},
    {"top_level_btnp",
     "s=0 while true do repeat until btnp(4) s+=1 repeat until not btn(4) s+=1 end",
     {true, false, true, false}},
    {"in_init", "s=0 function _init() repeat until btnp(4) s=1 end function _update() end", {true}},
    {"in_update",
     "s=0 function _update() if s%2==0 then repeat until btn(4) else repeat until not btn(4) end s+=1 end",
     {true, false, true, false}},
    {"flip_in_update",
     "s=0 function _update() if s%2==0 then while not btn(4) do flip() end else while btn(4) do flip() end end "
     "s+=1 end",
     {true, false, true, false}},
    // The held bytes in memory are read as btn reads the buttons.
    {"top_level_peek",
     "s=0 while true do repeat until peek(0x5f4c)&16>0 s+=1 repeat until peek(0x5f4c)&16==0 s+=1 end",
     {true, false, true, false}},
    {"in_update_peek",
     "s=0 function _update() if s%2==0 then repeat until @0x5f4c&16>0 else repeat until @0x5f4c&16==0 end "
     "s+=1 end",
     {true, false, true, false}},
};

class WaitingCarts : public ButtonFrames, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitingCarts, SeePressAndReleaseWithinTwoConsoleFrames) {
  const WaitCase &c = GetParam();
  start_code(c.code, 30, true);
  ASSERT_EQ(cart_global("s"), 0);
  const int bound = 2 * host_frames_per_frame();
  for (size_t i = 0; i < c.steps.size(); i++) {
    SCOPED_TRACE(std::string(c.steps[i] ? "down" : "up") + ", step " + std::to_string(i));
    for (size_t j = 0; j < i % 3; j++) host_frame();  // another phase of the console frames
    if (c.steps[i]) {
      down(Device::key);
    } else {
      up(Device::key);
    }
    int after = 0;
    while (cart_global("s") <= static_cast<long>(i) && after < 10 * bound) {
      host_frame();
      after++;
    }
    EXPECT_LE(after, bound) << "host frames until the cart came through its wait (s = " << cart_global("s") << ")";
    for (int j = 0; j < bound; j++) host_frame();
    ASSERT_EQ(cart_global("s"), static_cast<long>(i) + 1) << "the cart waits again";
    ASSERT_EQ(pstate.run.run_mode, 1) << "the cart stopped";
  }
  up(Device::key);
  host_frame();
}

INSTANTIATE_TEST_SUITE_P(Table, WaitingCarts, ::testing::ValuesIn(wait_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// Carts that count their presses in n: three taps of the key, at different
// phases of the console frames, count three. A cart that takes the pause
// button (0x5f30) sees each press of P, and the pause menu stays closed.
// Carts whose frames run over several console frames (W, busy work) and
// read btn after their btnp, in a later console frame: no btn read takes
// a press from btnp. Frames that run over into the next console frame read
// one state: a second btnp there takes no press from the first (half a
// game's jumps went to its sound module), and a wait in a coroutine the
// budget suspended sees every press its resumer sees.
struct CountCase {
  const char *what;
  const char *code;
  SDL_Scancode key;
  int held_too = -1;  // the count m of presses btn (or a second reader) showed too, when checked
  int wait = 3;       // console frames after each tap
  int rate = 30;
};

#define K3_BUSY "for j=1,10 do for i=1,30000 do end end "

void PrintTo(const CountCase &c, std::ostream *os) { *os << c.what; }

const CountCase count_cases[] = {
    {"own_loop_yield", "n=0 while true do if btnp(4) then n+=1 end yield() end", SDL_SCANCODE_Z},
    {"reads_after_coroutine",
     "n=0 co=cocreate(function() while true do flip() end end) "
     "while true do coresume(co) if btnp(4) then n+=1 end flip() end",
     SDL_SCANCODE_Z},
    // A loop that updates its buttons itself, as the built main loop does.
    {"own_loop_updates_buttons", "n=0 while true do _update_buttons(2) if btnp(4) then n+=1 end flip() end",
     SDL_SCANCODE_Z},
    // The pause check blocks the buttons as it lets the cart have the
    // press: before an own loop's frame, which then sees btnp(6) without
    // btn(6), and at an update's flip, after its reads.
    {"own_loop_takes_pause",
     "n=0 m=0 while true do poke(0x5f30,1) if btnp(6) then n+=1 if btn(6) then m+=1 end end flip() end",
     SDL_SCANCODE_P, 0},
    {"update_takes_pause",
     "n=0 m=0 function _update() poke(0x5f30,1) if btnp(6) then n+=1 if btn(6) then m+=1 end end end",
     SDL_SCANCODE_P, 3},
    {"update_btnp_draw_btn_late",
     "n=0 function _update() if btnp(4) then n+=1 end " K3_BUSY "end function _draw() " K3_BUSY
     "if btn(4) then rect(0,0,3,3,7) end end",
     SDL_SCANCODE_Z, -1, 16},
    {"update_btnp_draw_bit_field_late",
     "n=0 function _update() if btnp(4) then n+=1 end " K3_BUSY "end function _draw() " K3_BUSY
     "if btn()&16>0 then rect(0,0,3,3,7) end end",
     SDL_SCANCODE_Z, -1, 16},
    {"own_loop_btnp_then_btn_late",
     "n=0 while true do if btnp(4) then n+=1 end " K3_BUSY "if btn(4) then end flip() end", SDL_SCANCODE_Z, -1, 16},
    {"own_loop_btnp_bit_field_then_btn_late",
     "n=0 while true do if btnp()&16>0 then n+=1 end " K3_BUSY "if btn(4) then end flip() end", SDL_SCANCODE_Z, -1,
     16},
    {"own_loop_other_buttons_first",
     "n=0 while true do if btn(0) then end " K3_BUSY "if btn(1) then end " K3_BUSY
     "if btnp(4) then n+=1 end flip() end",
     SDL_SCANCODE_Z, -1, 16},
    {"player_1_btnp_then_btn_late",
     "n=0 while true do if btnp(4,1) then n+=1 end " K3_BUSY "if btn(4,1) then end flip() end", SDL_SCANCODE_LSHIFT,
     -1, 16},
    // At 15 a second each of the main loop's two _update calls spans two
    // console frames.
    {"update_at_15_over_budget_btnp_twice",
     "n=0 m=0 function _update() if btnp(4) then n+=1 end for j=1,12 do for i=1,30000 do end end "
     "if btnp(4) then m+=1 end end",
     SDL_SCANCODE_Z, 3, 9, 15},
    {"own_loop_over_budget_btn_edges",
     "n=0 l=false while true do local b=btn(4) if b and not l then n+=1 end l=b for j=1,7 do for i=1,30000 do end end "
     "if btn(4)~=b then n+=10 end flip() end",
     SDL_SCANCODE_Z, -1, 9},
    {"coroutine_waits_on_btnp_resumer_reads",
     "n=0 co=cocreate(function() while true do repeat until btnp(4) n+=1 yield() end end) "
     "function _update() coresume(co) if btnp(4) then end end",
     SDL_SCANCODE_Z, -1, 8},
    {"coroutine_in_draw_waits_on_btn_and_release",
     "n=0 co=cocreate(function() while true do repeat until btn(4) n+=1 repeat until not btn(4) yield() end end) "
     "function _update() end function _draw() coresume(co) if btn(4) then end end",
     SDL_SCANCODE_Z, -1, 8},
};

class PressCounts : public ButtonFrames, public ::testing::WithParamInterface<CountCase> {};

TEST_P(PressCounts, ThreeTapsCountThree) {
  const CountCase &c = GetParam();
  start_code(c.code, c.rate, false);
  ASSERT_EQ(cart_global("n"), 0);
  bool opened = false;
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < round; i++) host_frame();
    tap_key(c.key);
    for (int i = 0; i < c.wait * host_frames_per_frame(); i++) {
      host_frame();
      opened |= app.pause_page != CAPP_PAUSE_CLOSED;
    }
  }
  EXPECT_EQ(cart_global("n"), 3);
  if (c.held_too >= 0) {
    EXPECT_EQ(cart_global("m"), c.held_too) << "presses btn, or the second reader, showed too";
  }
  EXPECT_FALSE(opened) << "the pause menu opened";
  EXPECT_EQ(pstate.run.run_mode, 1) << "the cart stopped";
}

INSTANTIATE_TEST_SUITE_P(Table, PressCounts, ::testing::ValuesIn(count_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// A tap of P opens the pause menu within two console frames, whatever the
// cart does with its frames; closed, it stays closed until the next tap.
struct PauseCase {
  const char *what;
  const char *code;
};

void PrintTo(const PauseCase &c, std::ostream *os) { *os << c.what; }

const PauseCase pause_cases[] = {
    {"update_flips_forever", "function _update() while true do flip() end end"},
    {"top_level_spins", "while true do end"},
    {"top_level_polls", "while true do if btn(4) then end end"},
    {"own_loop_yield", "while true do yield() end"},
    {"update_yields_forever", "function _update() while true do yield() end end"},
    {"draw_yields_forever", "function _update() end function _draw() while true do yield() end end"},
    {"reads_after_coroutine",
     "co=cocreate(function() while true do flip() end end) while true do coresume(co) if btnp(4) then end flip() end"},
};

class PauseOpens : public ButtonFrames, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseOpens, InEveryKindOfCart) {
  const PauseCase &c = GetParam();
  start_code(c.code, 30, true);
  const int bound = 2 * host_frames_per_frame();
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE("tap " + std::to_string(round));
    for (int i = 0; i < round; i++) host_frame();
    tap_key(SDL_SCANCODE_P);
    int after = 0;
    while (app.pause_page == CAPP_PAUSE_CLOSED && after < 10 * bound) {
      host_frame();
      after++;
    }
    EXPECT_NE(app.pause_page, CAPP_PAUSE_CLOSED) << "the menu did not open";
    EXPECT_LE(after, bound) << "host frames until the menu opened";
    ASSERT_EQ(pstate.run.run_mode, 1) << "the cart stopped";
    // Closed as its Escape closes it: the cart runs on, and the tap does
    // not open it again.
    app.pause_page = CAPP_PAUSE_CLOSED;
    for (int i = 0; i < 3 * host_frames_per_frame(); i++) {
      host_frame();
      EXPECT_EQ(app.pause_page, CAPP_PAUSE_CLOSED) << "opened twice";
      app.pause_page = CAPP_PAUSE_CLOSED;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PauseOpens, ::testing::ValuesIn(pause_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// Wheel steps add up until a read of the wheel takes them, whatever else
// the frame reads between: an _update that sums stat(36) while its _draw
// reads btn(0) in a later console frame, and one that reads the wheel only
// every other frame (at 30 and at 15 frames a second, where the main loop
// runs it twice a console frame), see every step once. The console's clock
// stands still, so the frame-rate control keeps each cart's rate.
TEST_F(ButtonFrames, WheelStepsAddUpUntilRead) {
  const struct {
    const char *what, *code;
    int rate;
    bool long_frames;
  } carts[] = {
      {"draw reads btn late",
       "poke(0x5f2d,1) w=0 function _update() w+=stat(36) end function _draw() " K3_BUSY "if btn(0) then end end", 30,
       true},
      {"every other frame",
       "poke(0x5f2d,1) w=0 f=0 function _update() f+=1 if f%2==0 then w+=stat(36) end end function _draw() end", 30,
       false},
      {"every other frame at half rate",
       "poke(0x5f2d,1) w=0 f=0 function _update() f+=1 if f%2==0 then w+=stat(36) end end function _draw() end", 15,
       false},
  };
  int64_t (*const saved_time_ms)() = k3_console_hooks.frame_rate.time_ms;
  k3_console_hooks.frame_rate.time_ms = []() -> int64_t { return 0; };
  for (const auto &c : carts) {
    SCOPED_TRACE(c.what);
    start_code(c.code, c.rate, c.long_frames);
    if (c.rate == 15) {
      // The main loop runs _update twice a console frame at this rate.
      until_frame(1);
      EXPECT_EQ(pstate.frame_rate.fps_current, 15);
    }
    for (int step = 0; step < 10; step++) {
      SDL_Event e{};
      e.type = SDL_MOUSEWHEEL;
      e.wheel.y = step % 3 == 2 ? -1 : 1;
      ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
      for (int i = 0; i <= step % 4; i++) host_frame();
    }
    for (int i = 0; i < 16 * host_frames_per_frame(); i++) host_frame();
    EXPECT_EQ(cart_global("w"), 4) << "the steps summed (seven up, three down)";
    suspend_program(0);
  }
  k3_console_hooks.frame_rate.time_ms = saved_time_ms;
}

// An _update of about two frames a second, by busy work: two taps of Z 40
// ms apart inside one of its frames are two presses, on the two frames
// after it (the first came after the frame's read); two clicks show in
// stat(34) as the left button down on two frames, each after one where it
// was up.
TEST_F(ButtonFrames, TwoPressesInOneLongFrame) {
  start_code(
      "poke(0x5f2d,1) f=0 P={} H={} function _update() f+=1 if btnp(4) then P[#P+1]=f end "
      "if stat(34)&1==1 then H[#H+1]=f end for j=1,60 do for i=1,30000 do end end end function _draw() end",
      30, true);
  measure_frame_length();
  ASSERT_GE(k, 10) << "the busy work makes frames of 10 console frames and more";
  auto pair = [&](int phase, Device d, const char *name, std::vector<int> want) {
    SCOPED_TRACE(std::string(d == Device::mouse ? "two clicks" : "two taps") + ", " + std::to_string(phase) +
                 " host frames into the frame");
    until_frame(frame() + 1);
    for (int i = 0; i < phase; i++) host_frame();
    const long a = frame();
    const size_t before = list(name).size();
    tap(d);
    host_frame(20);
    host_frame(20);
    tap(d);
    until_frame(a + 5);
    std::vector<int> seen;
    const std::vector<long> all = list(name);
    for (size_t i = before; i < all.size(); i++) seen.push_back(static_cast<int>(all[i] - a));
    EXPECT_EQ(seen, want) << "the frames, counted from the one the taps came in";
  };
  for (int phase : {0, 12}) pair(phase, Device::key, "P", {1, 2});
  for (int phase : {3, 14}) pair(phase, Device::mouse, "H", {1, 3});
}

// An _update run twice a console frame at half rate: a tap within one pump
// shows in btn and btnp on the first update after it, and not on the
// second, which runs before any other pump.
TEST_F(ButtonFrames, HalfRateUpdateSeesATapOnOneUpdate) {
  start_code(
      "f=0 H={} P={} function _update() f+=1 if btn(4) then H[#H+1]=f end if btnp(4) then P[#P+1]=f end end "
      "function _draw() end",
      15, false);
  for (int phase = 0; phase < 4; phase++) {
    SCOPED_TRACE("phase " + std::to_string(phase));
    for (int i = 0; i < phase; i++) host_frame();
    const size_t h0 = list("H").size(), p0 = list("P").size();
    const long first = frame() + 1;
    // Down and up, pumped with the host frame that may run a console frame.
    push_key(true, SDL_SCANCODE_Z);
    push_key(false, SDL_SCANCODE_Z);
    for (int i = 0; i < 3 * host_frames_per_frame(); i++) host_frame();
    std::vector<long> h = list("H"), p = list("P");
    h.erase(h.begin(), h.begin() + static_cast<long>(h0));
    p.erase(p.begin(), p.begin() + static_cast<long>(p0));
    EXPECT_EQ(h, std::vector<long>{first}) << "btn";
    EXPECT_EQ(p, std::vector<long>{first}) << "btnp";
  }
}

// Z held about a second in carts whose frames are not one a console frame:
// a loop whose frames each span two (15 a second), and an _update run
// twice a console frame at half rate, as the main loop does below its
// target. The press, then the auto-repeat steps at the same console times
// as in an _update at 30 a second (15 console frames after the press, then
// every 4), each shown on the first of the cart's frames after it; the
// same count each hold.
TEST_F(ButtonFrames, RepeatsKeepConsoleTimeWhateverTheFrameLength) {
  const struct {
    const char *name;
    const char *code;
    int rate;          // console frames a second
    double frame_len;  // console frames a cart frame spans
  } carts[] = {
      {"slow_own_loop",
       "f=0 P={} while true do f+=1 if btnp(4) then P[#P+1]=f end for j=1,7 do for i=1,30000 do end end "
       "flip() end",
       30, 2},
      {"update_at_half_rate", "f=0 P={} function _update() f+=1 if btnp(4) then P[#P+1]=f end end function _draw() end",
       15, 0.5},
  };
  for (const auto &c : carts) {
    SCOPED_TRACE(c.name);
    start_code(c.code, c.rate, c.frame_len > 1);
    measure_frame_length();
    ASSERT_NEAR(k, c.frame_len, 0.25) << "console frames a cart frame";
    // Let go half-way between the fourth step and the fifth, counted from
    // the frame that shows the press: Z goes down just after a frame
    // begins, a console frame and a half before that.
    const int held = repeat_delay(fps) + 3 * repeat_interval(fps) + repeat_interval(fps) / 2;
    const std::vector<int> steps = repeat_steps(fps, held);
    std::vector<size_t> counts;
    for (int hold = 0; hold < 5; hold++) {
      SCOPED_TRACE("hold " + std::to_string(hold));
      for (int i = 0; i < 2 * hold; i++) host_frame();
      until_frame(frame() + 1);
      const size_t before = list("P").size();
      const long first = frame() + 1;
      down(Device::key);
      for (int i = 0; i < held * host_frames_per_frame() + host_frames_per_frame() * 3 / 2; i++) host_frame();
      up(Device::key);
      until_frame(first + static_cast<long>(held / k) + 4);
      std::vector<int> seen;
      const std::vector<long> all = list("P");
      for (size_t i = before; i < all.size(); i++) seen.push_back(static_cast<int>(all[i] - first));
      counts.push_back(seen.size());
      ASSERT_FALSE(seen.empty()) << "no press";
      EXPECT_EQ(seen[0], 0) << "the press: " << ::testing::PrintToString(seen);
      EXPECT_EQ(seen.size(), steps.size() + 1) << "the press and its steps: " << ::testing::PrintToString(seen);
      for (size_t i = 1; i < seen.size() && i <= steps.size(); i++)
        EXPECT_NEAR(seen[i], steps[i - 1] / k, 1.0)
            << "step " << i << " (console frame " << steps[i - 1] << "): " << ::testing::PrintToString(seen);
    }
    for (size_t count : counts) EXPECT_EQ(count, counts[0]) << "the holds differ";
  }
}

}  // namespace
