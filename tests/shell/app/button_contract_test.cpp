// The button rules held by seeded carts of every kind and seeded input,
// through the real event pump and frame loop of a 60 Hz host.
//
// A cart's frame ends at each flip() or yield() that hands the cart back to
// the console (its own loop, inside _update or _draw, top-level code, a loop
// inside _update or _draw that never returns) and at each button update of
// the built main loop; a coroutine's flip that returns to its resumer ends
// none. The buttons advance as a frame begins; the frame reads that state
// through the console frame it began in and the next, and from its third
// on (it waits) advances at its first read in each. The rules, with the
// console frame as the clock (a press "at console frame E" was pumped just
// before console frame E ran):
//
// - Waiting: a cart polling btn(4), not btn(4) or btnp(4) in a loop that
//   never ends its frame (top-level code, _init, _update, _update60) sees a
//   press and a release by console frame E+2, and so does one polling its
//   held byte (peek(0x5f4c)&16); btnp shows each press on one console frame.
//   A wait busy in a coroutine that the update or _draw resumes, whose
//   resumer reads too, sees the same in its frames of two console frames (a
//   release it saw go down shows at the next frame). A read in a frame's
//   third console frame or later gets a state at least as new as the
//   console frame before.
// - One state: the reads of a frame through the console frame after the
//   one it began in (where the console has it begin), each place on its
//   own, the main thread's and a resumed coroutine's, answer alike, and so
//   do those of each later console frame; in the first, btnp is true only
//   with btn and btn does not go down without btnp; a tap begun and ended
//   between two console frames shows in btn on one frame (in a cart that
//   reads btn only, too).
// - Counted once: in a cart that reads btnp every frame, each press (the
//   button going down; a second key of a held button is none) shows in
//   btnp once, in a frame of its own: not before it, no later than the
//   first frame that begins after it (or, queued behind a press that frame
//   showed, the next), later presses in turn; and nothing else shows. No
//   btn read (of the button, of another, of the btn() bit field) and no
//   advance in the middle of a frame uses a press up before btnp has it.
// - Stale: a press made while the cart read nothing shows in neither btn
//   nor btnp later than the frame after the first that reads again.
// - Auto-repeat in console time: held, the button repeats 15 console frames
//   after the press, then every 4 (30 and 8 at 60 a second, 7 and 2 at 15),
//   within one console frame, each shown once, on the frame that holds that
//   time or the next, and by a btnp read that must show what happened the
//   console frame after it (a frame that reads on into later console frames
//   may show one at each; repeats with no read between them may show as
//   one).
// - The mouse: a click shows in stat(34) as the button down after a read
//   that found it up, each click in turn; the wheel's steps read in
//   stat(36), one read of each state of each frame, add up to those rolled,
//   none lost and none twice, though the cart read nothing for a while.
// - P opens the pause menu in every kind of cart, once: a waiting cart's by
//   console frame E+2, another's by the end of the frame after the one that
//   holds E (E+2 plus the console frames a frame spans), though the cart
//   reads nothing then.
//
// A case is a kind of cart; for a polling kind, where its wait runs (in the
// main thread, or in a coroutine resumed from the update or _draw); the
// input's device (player 0's keys, player 1's, a controller, the left mouse
// button, the wheel); how the button is read (by call, by the bit fields,
// by the held byte); where a frame reads (one to three places, between
// pieces of its work, each reading btnp, btn, both in either order, or
// another button); and the input (taps, some shorter than a host frame and
// two of them faster than the buttons change, holds, a second key of a held
// button, clicks, rolls), with stretches in which the cart reads nothing.
//
// Failures name the seed; K3_BUTTON_SEED=n runs that seed alone and prints
// its cart, input and what the cart saw in full.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "console/k3_runtime_error.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_joystick.h"
#include "lang/lua.h"
#include "shell/capp.h"
#include "tests/shell/app/shell_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Cases

enum class Kind {
  update,               // _update
  update60,             // _update60
  update_half_rate,     // _update at 15 a second: the main loop runs it twice a console frame
  own_flip,             // while true do ... flip() end
  own_yield,            // while true do ... yield() end
  flip_in_update,       // _update: a frame, flip(), another frame
  yield_in_update,      // the same with yield()
  flip_loop_in_update,  // _update that never returns: while true do ... flip() end
  yield_loop_in_update, // the same with yield()
  flip_in_draw,         // empty _update; _draw: a frame, flip(), another frame
  yield_loop_in_draw,   // empty _update; _draw that never returns: while true do ... yield() end
  coroutine,            // resumes a coroutine that reads and flips, then reads itself
  poll_top,             // polls in top-level code, never ending its frame
  poll_init,            // the same in _init
  poll_update,          // the same in _update
  poll_update60,        // the same in _update60
};

constexpr Kind all_kinds[] = {Kind::update,          Kind::update60,        Kind::update_half_rate,
                              Kind::own_flip,        Kind::own_yield,       Kind::flip_in_update,
                              Kind::yield_in_update, Kind::flip_loop_in_update, Kind::yield_loop_in_update,
                              Kind::flip_in_draw,    Kind::yield_loop_in_draw, Kind::coroutine,
                              Kind::poll_top,        Kind::poll_init,       Kind::poll_update,
                              Kind::poll_update60};
constexpr int kind_count = sizeof all_kinds / sizeof all_kinds[0];

const char *kind_name(Kind k) {
  switch (k) {
    case Kind::update: return "update";
    case Kind::update60: return "update60";
    case Kind::update_half_rate: return "update_half_rate";
    case Kind::own_flip: return "own_flip";
    case Kind::own_yield: return "own_yield";
    case Kind::flip_in_update: return "flip_in_update";
    case Kind::yield_in_update: return "yield_in_update";
    case Kind::flip_loop_in_update: return "flip_loop_in_update";
    case Kind::yield_loop_in_update: return "yield_loop_in_update";
    case Kind::flip_in_draw: return "flip_in_draw";
    case Kind::yield_loop_in_draw: return "yield_loop_in_draw";
    case Kind::coroutine: return "coroutine";
    case Kind::poll_top: return "poll_top";
    case Kind::poll_init: return "poll_init";
    case Kind::poll_update: return "poll_update";
    case Kind::poll_update60: return "poll_update60";
  }
  return "";
}

bool polls(Kind k) { return k >= Kind::poll_top; }

// Where a polling cart's wait runs: in the main thread, never ending its
// frame; or busy inside a coroutine that _update (_update60) or _draw
// resumes once a frame, which yields once the wait is over, and whose
// resumer reads too. The budget suspends the coroutine in the console frame
// its frame began in; the resumer goes on reading in the next.
enum class WaitIn { main, co_update, co_draw };
const char *wait_name(WaitIn w) {
  switch (w) {
    case WaitIn::main: return "in the main thread";
    case WaitIn::co_update: return "in a coroutine resumed from the update";
    case WaitIn::co_draw: return "in a coroutine resumed from _draw";
  }
  return "";
}

// The input: player 0's O by its keys (Z, C), player 1's (W, Tab), the
// controller's (A, Y), the left mouse button, or the mouse wheel.
enum class Device { keys0, keys1, pad, mouse, wheel };
const char *device_name(Device d) {
  switch (d) {
    case Device::keys0: return "player 0's keys";
    case Device::keys1: return "player 1's keys";
    case Device::pad: return "controller";
    case Device::mouse: return "left mouse button";
    case Device::wheel: return "mouse wheel";
  }
  return "";
}
bool is_button(Device d) { return d == Device::keys0 || d == Device::keys1 || d == Device::pad; }
int player_of(Device d) { return d == Device::keys1 ? 1 : 0; }

// How the cart reads the button: btn(4,p) and btnp(4,p); the btn() and
// btnp() bit fields; or its held byte, peek(0x5f4c+p)&16, for btn (btnp
// then by call).
enum class Form { call, field, peek };
const char *form_name(Form f) { return f == Form::call ? "call" : f == Form::field ? "bit field" : "held byte"; }

// What one place of a frame reads: btnp, btn, both in either order, or a
// button the input never presses (btn(0)). For the mouse btn is stat(34)&1,
// for the wheel stat(36).
enum class Reads { btnp, btn, btn_btnp, btnp_btn, other };
const char *reads_code(Reads r) {
  switch (r) {
    case Reads::btnp: return "rdp() ";
    case Reads::btn: return "rdb() ";
    case Reads::btn_btnp: return "rdb() rdp() ";
    case Reads::btnp_btn: return "rdp() rdb() ";
    case Reads::other: return "rdo() ";
  }
  return "";
}
bool reads_btnp(Reads r) { return r == Reads::btnp || r == Reads::btn_btnp || r == Reads::btnp_btn; }

// Where a frame reads: after `pos` of its pieces of work.
struct Place {
  int pos;
  Reads reads;
};

// Console frames a frame's work spans.
enum class Length { one, two, four };
int span(Length l) { return l == Length::one ? 1 : l == Length::two ? 2 : 4; }

// first and second: the two keys (controller buttons) of the device's
// button, or the mouse button; wheel: a roll; quiet: the cart stops
// reading (down) and starts again (up).
enum class Key { first, second, P, wheel, quiet };

const char *key_name(Device d, Key k) {
  switch (k) {
    case Key::first: return d == Device::keys0 ? "Z" : d == Device::keys1 ? "W" : d == Device::pad ? "A" : "LMB";
    case Key::second: return d == Device::keys0 ? "C" : d == Device::keys1 ? "Tab" : "Y";
    case Key::P: return "P";
    case Key::wheel: return "wheel";
    case Key::quiet: return "quiet";
  }
  return "";
}

struct Step {
  int host;  // pushed just before this host frame (counted from the first after the warm-up)
  Key key;
  bool down;
  int amount;  // a roll's steps
};

struct Case {
  unsigned seed = 0;
  Kind kind = Kind::update;
  Device device = Device::keys0;
  Form form = Form::call;
  std::vector<Place> places;
  int works = 0;  // pieces of work in a frame
  Length length = Length::one;
  bool repeats = false;  // auto-repeat left on
  bool poll_btnp = false;  // a polling cart: btnp rather than btn and not btn
  bool coroutine_in_update = false;
  WaitIn wait_in = WaitIn::main;  // a polling cart's
  int fps = 30;
  std::vector<Step> steps;  // by host frame
  int host_frames = 0;
  std::string code;
  // The wait runs in a coroutine, inside frames that end.
  bool co_wait() const { return polls(kind) && wait_in != WaitIn::main; }
  // The cart's frames end and log their reads.
  bool frames() const { return !polls(kind) || co_wait(); }
  bool btnp_every_frame() const {
    if (!is_button(device)) return false;
    if (co_wait() && poll_btnp) return true;
    for (const Place &p : places)
      if (reads_btnp(p.reads)) return true;
    return false;
  }
};

// The cart logs each read (its frame f, console frame CF(), btn, btnp or
// another button, the answer; the wheel's steps) and each frame's first and
// last console frame, and reads nothing while QT is set. A polling cart
// logs the console frames where it saw the button go down (D) and up (U),
// or btnp true (PP, once a console frame); a wait in a coroutine also logs
// its reads as its frame's, each time the answer or the console frame
// changes.
std::string cart_code(const Case &c) {
  std::ostringstream o;
  if (!is_button(c.device)) o << "poke(0x5f2d,1) ";
  if (!c.repeats) o << "poke(0x5f5c,255) ";
  if (c.co_wait()) {
    o << "PP={} D={} U={} LV=-1 LC=-1 LF=-1 "
         "function wl(k,v,c,g) if v~=LV or c~=LC or g~=LF then lg(k,v,c,g) LV=v LC=c LF=g end end ";
    if (c.poll_btnp)
      o << "co=cocreate(function() while true do local v,c,g repeat v,c,g=RP() wl(1,v,c,g) until v>0 PP[#PP+1]=c "
           "yield() end end) ";
    else
      o << "co=cocreate(function() while true do local v,c,g repeat v,c,g=RB() wl(0,v,c,g) until v>0 D[#D+1]=c "
           "repeat v,c,g=RB() wl(0,v,c,g) until v==0 U[#U+1]=c yield() end end) ";
  } else if (polls(c.kind)) {
    if (c.poll_btnp)
      o << "PP={} function poll() local last=-1 while true do local v,c=RP() "
           "if v>0 and c~=last then PP[#PP+1]=c last=c end end end ";
    else
      o << "D={} U={} function poll() while true do local v,c repeat v,c=RB() until v>0 D[#D+1]=c "
           "repeat v,c=RB() until v==0 U[#U+1]=c end end ";
  }
  if (c.frames()) {
    // The frame's work: a little under 1, 2 or 4 budgets (0x400000/fps
    // cycles, one an instruction) in all, so that it ends within its last
    // console frame, in one or two pieces.
    const int budget = 0x400000 / c.fps;
    const int thousands =
        c.works == 0 ? 0 : (budget * (c.length == Length::two ? 3 : 7) / 2) / 1000 / c.works;
    o << "f=0 QT=0 FS={} FE={} RF={} RC={} RK={} RV={} "
         "function lg(k,v,c,g) local n=#RF+1 RF[n]=g or f RC[n]=c RK[n]=k RV[n]=v end "
         "function rdb() if QT==0 then local v,c=RB() lg(0,v,c) end end "
         "function rdp() if QT==0 then local v,c=RP() lg(1,v,c) end end "
         "function rdo() if QT==0 then local v,c=RO() lg(2,v,c) end end "
         "function fbeg() f+=1 FS[f]=FB() end function fend() FE[f]=CF() end "
         "function work() for j=1,"
      << thousands << " do for i=1,1000 do end end end ";
  }
  auto at = [&](int pos) {
    std::string s;
    for (const Place &p : c.places)
      if (p.pos == pos) s += reads_code(p.reads);
    return s;
  };
  std::string frame = "fbeg() ";
  for (int pos = 0; pos <= c.works; pos++) frame += at(pos) + (pos < c.works ? "work() " : "");
  frame += "fend() ";
  // A wait in a coroutine: the resumer resumes it, then reads.
  const std::string poll = c.co_wait() ? "fbeg() coresume(co) " + at(0) + "fend() " : "poll() ";
  const std::string poll_update = c.wait_in == WaitIn::co_draw ? "" : poll;
  const std::string poll_draw = c.wait_in == WaitIn::co_draw ? poll : "";
  switch (c.kind) {
    case Kind::update:
    case Kind::update_half_rate: o << "function _update() " << frame << "end function _draw() end"; break;
    case Kind::update60: o << "function _update60() " << frame << "end function _draw() end"; break;
    case Kind::own_flip: o << "while true do " << frame << "flip() end"; break;
    case Kind::own_yield: o << "while true do " << frame << "yield() end"; break;
    case Kind::flip_in_update: o << "function _update() " << frame << "flip() " << frame << "end function _draw() end"; break;
    case Kind::yield_in_update:
      o << "function _update() " << frame << "yield() " << frame << "end function _draw() end";
      break;
    case Kind::flip_loop_in_update:
      o << "function _update() while true do " << frame << "flip() end end function _draw() end";
      break;
    case Kind::yield_loop_in_update:
      o << "function _update() while true do " << frame << "yield() end end function _draw() end";
      break;
    case Kind::flip_in_draw: o << "function _update() end function _draw() " << frame << "flip() " << frame << "end"; break;
    case Kind::yield_loop_in_draw:
      o << "function _update() end function _draw() while true do " << frame << "yield() end end";
      break;
    case Kind::coroutine: {
      // The coroutine's reads and flip belong to the resumer's frame.
      o << "co=cocreate(function() while true do " << at(0) << "flip() end end) ";
      std::string body = "fbeg() coresume(co) ";
      for (int pos = 1; pos <= c.works; pos++) body += "work() " + at(pos);
      body += "fend() ";
      if (c.coroutine_in_update) o << "function _update() " << body << "end function _draw() end";
      else o << "while true do " << body << "flip() end";
      break;
    }
    case Kind::poll_top: o << poll; break;
    case Kind::poll_init: o << "function _init() " << poll << "end function _update() end function _draw() end"; break;
    case Kind::poll_update:
      o << "function _update() " << poll_update << "end function _draw() " << poll_draw << "end";
      break;
    case Kind::poll_update60:
      o << "function _update60() " << poll_update << "end function _draw() " << poll_draw << "end";
      break;
  }
  return o.str();
}

// Host frame of a moment ms after the first, on a host of 60 a second: an
// event at that moment is pumped before it.
int host_at(int ms) { return (ms * 3 + 49) / 50; }

// The case of a seed. std::mt19937's numbers are the same everywhere; only
// its raw output is used, so the case is too.
Case make_case(unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto between = [&](int lo, int hi) { return lo + pick(hi - lo + 1); };
  Case c;
  c.seed = seed;
  c.kind = all_kinds[seed % kind_count];
  c.fps = c.kind == Kind::update60 || c.kind == Kind::poll_update60 ? 60 : c.kind == Kind::update_half_rate ? 15 : 30;
  c.length = static_cast<Length>(pick(3));
  // Two short updates a console frame: longer ones are the _update kind's.
  if (c.kind == Kind::update_half_rate) c.length = Length::one;
  // A wait in an update may run in a coroutine, which makes the frame long
  // enough: the resumer reads right after it.
  if (c.kind == Kind::poll_update || c.kind == Kind::poll_update60) c.wait_in = static_cast<WaitIn>(pick(3));
  if (c.co_wait()) c.length = Length::one;
  c.works = c.length == Length::one ? 0 : c.length == Length::four ? 2 + pick(2) : 1 + pick(2);
  c.poll_btnp = pick(2);
  c.coroutine_in_update = pick(2);
  // The device: the mouse and the wheel for frame carts.
  const int dr = pick(100);
  c.device = dr < 40 ? Device::keys0 : dr < 55 ? Device::keys1 : dr < 70 ? Device::pad : dr < 85 ? Device::mouse : Device::wheel;
  if (polls(c.kind) && !is_button(c.device)) c.device = Device::keys0;
  const int fr = pick(4);
  c.form = fr < 2 ? Form::call : fr == 2 ? Form::field : Form::peek;
  if (polls(c.kind) && c.poll_btnp && c.form == Form::peek) c.form = Form::field;
  // One to three places, each after some of the frame's work; or, in a
  // third of the frames that work in pieces, btnp read before the work or
  // after the last piece, and btn (or another button) after each other.
  const bool spread = c.works >= 1 && is_button(c.device) && pick(3) == 0;
  const bool btnp_first = pick(2);
  const int places = spread ? c.works + (btnp_first ? 1 : 0) : 1 + pick(3);
  for (int i = 0; spread && i < places; i++) {
    const bool at_btnp = btnp_first ? i == 0 : i + 1 == places;
    const Reads btnp_reads = static_cast<Reads>(pick(2) ? 0 : 2 + pick(2));
    const Reads btn_reads = pick(2) ? Reads::btn : Reads::other;
    c.places.push_back({btnp_first ? i : i + 1, at_btnp ? btnp_reads : btn_reads});
  }
  for (int i = 0; !spread && i < places; i++) {
    Place p{pick(c.works + 1), Reads::btn};
    if (is_button(c.device)) {
      const int r = pick(100);
      p.reads = r < 25 ? Reads::btnp : r < 45 ? Reads::btn : r < 60 ? Reads::btn_btnp : r < 75 ? Reads::btnp_btn : Reads::other;
    } else {
      p.reads = pick(3) == 0 ? Reads::other : Reads::btn;
    }
    c.places.push_back(p);
  }
  std::stable_sort(c.places.begin(), c.places.end(), [](const Place &a, const Place &b) { return a.pos < b.pos; });
  bool any = false;
  for (const Place &p : c.places) any |= p.reads != Reads::other;
  if (!any) c.places[pick(places)].reads = is_button(c.device) ? static_cast<Reads>(pick(4)) : Reads::btn;
  // Repeats on in a third of the btnp carts, with one long hold among
  // their input at least.
  c.repeats = is_button(c.device) && (polls(c.kind) ? c.poll_btnp : c.btnp_every_frame()) && pick(3) == 0;
  c.code = cart_code(c);

  // A poller of btn sees each release before the next press: gaps of more
  // than three console frames. A controller's state goes by the pump, so
  // its changes come a pump apart.
  const int min_gap = polls(c.kind) && !c.poll_btnp ? 4 * 1000 / c.fps + 20 : 40;
  const int min_d = c.device == Device::pad ? 40 : 10, min_second = c.device == Device::pad ? 40 : 20;
  // Console frames a frame spans; a quiet stretch outlasts three frames
  // after its last press, by which the press is stale.
  const int frame_cf = c.co_wait() ? 2 : polls(c.kind) ? 1 : span(c.length);
  const int quiet_tail = (3 * frame_cf + 4) * 1000 / c.fps;
  // And begins once the frames that owe the presses before it have read:
  // the one after the press, and the next for a press queued behind it.
  const int quiet_lead = (3 * frame_cf + 2) * 1000 / c.fps;
  // Quick taps: keys, in carts that do not wait on btn's release.
  const bool quick_taps = (c.device == Device::keys0 || c.device == Device::keys1) && !(polls(c.kind) && !c.poll_btnp);
  const int lone = (2 * frame_cf + 2) * 1000 / c.fps;
  int t = between(0, 100);  // ms
  auto add = [&](int at, Key k, bool down, int amount = 0) { c.steps.push_back({host_at(at), k, down, amount}); };
  auto tap = [&](Key k, int lo, int hi) {
    const int d = between(lo, hi);
    add(t, k, true);
    add(t + d, k, false);
    t += d;
  };
  auto roll = [&] {
    for (int n = between(1, 3); n > 0; n--) {
      add(t, Key::wheel, true, between(1, 2));
      if (n > 1) t += between(0, 120);
    }
  };
  const int actions = between(4, 7);
  bool paused_midway = false;
  int quiet_ms = 0;  // the time the cart reads nothing
  const int long_hold = c.repeats ? pick(actions) : -1;
  for (int a = 0; a < actions; a++) {
    const int r = a == long_hold ? 60 : pick(100);
    int gap = between(min_gap, 400);
    if (r < 48) {  // a tap, a click or a roll
      if (c.device == Device::wheel) {
        roll();
      } else if (quick_taps && pick(3) == 0) {
        // Taps shorter than a host frame, one or two in a row, faster than
        // the buttons change; alone among the presses of their frames.
        t += lone;
        for (int n = between(1, 2); n > 0; n--) {
          tap(pick(2) ? Key::second : Key::first, min_d, 16);
          if (n > 1) t += between(10, 60);
        }
        gap = std::max(gap, lone);
      } else {
        tap(c.device != Device::mouse && pick(2) ? Key::second : Key::first, min_d, 300);
      }
    } else if (r < 66) {  // a hold, past the repeats when they are on
      if (c.device == Device::wheel) {
        roll();
      } else {
        const Key k = c.device != Device::mouse && pick(2) ? Key::second : Key::first;
        const int d = a == long_hold ? between(900, 1600) : c.repeats ? between(600, 1500) : between(300, 900);
        add(t, k, true);
        add(t + d, k, false);
        t += d;
        if (c.repeats) gap += 200;
      }
    } else if (r < 80 && !polls(c.kind)) {
      // The cart reads nothing for a while: taps (clicks none: theirs is
      // another rule), rolls or the pause key in it.
      t += quiet_lead;
      add(t, Key::quiet, true);
      const int quiet_from = t;
      t += between(40, 120);
      const int what = pick(4);
      if (what == 0 && !paused_midway) {
        paused_midway = true;
        tap(Key::P, 10, 300);
        t += 600;
      } else if (c.device == Device::wheel) {
        roll();
      } else if (c.device != Device::mouse) {
        for (int n = between(1, 2); n > 0; n--) {
          tap(pick(2) ? Key::second : Key::first, min_d, 150);
          if (n > 1) t += between(40, 150);
        }
      }
      t += quiet_tail;
      add(t, Key::quiet, false);
      quiet_ms += t - quiet_from;
      gap = std::max(gap, quiet_tail);
    } else if (r < 92 || paused_midway) {  // a second key of the held button
      if (c.device == Device::wheel) {
        roll();
      } else if (c.device == Device::mouse) {
        tap(Key::first, min_d, 300);
      } else {
        const Key k1 = pick(2) ? Key::first : Key::second, k2 = k1 == Key::first ? Key::second : Key::first;
        const int second = between(min_second, 200), up1 = second + between(min_second, 300),
                  up2 = second + between(min_second, 300);
        add(t, k1, true);
        add(t + second, k2, true);
        // Let go in either order, or both before one pump.
        if (up1 <= up2) {
          add(t + up1, k1, false);
          add(t + up2, k2, false);
        } else {
          add(t + up2, k2, false);
          add(t + up1, k1, false);
        }
        t += std::max(up1, up2);
        if (c.repeats) gap += 200;
      }
    } else {  // the pause menu, in a quiet moment
      paused_midway = true;
      t += 300;
      tap(Key::P, 10, 300);
      gap = 600;
    }
    t += gap;
  }
  // Twenty frames that read at least.
  t = std::max(t + 300, 25 * frame_cf * 1000 / c.fps + quiet_ms);
  // The last pause key, in a third of the frame carts while the cart reads
  // nothing.
  if (!polls(c.kind) && pick(3) == 0) {
    t += quiet_lead;
    add(t, Key::quiet, true);
  }
  tap(Key::P, 10, 300);
  t += 600;
  std::stable_sort(c.steps.begin(), c.steps.end(), [](const Step &a, const Step &b) { return a.host < b.host; });
  c.host_frames = host_at(t) + 40;
  return c;
}

// ---------------------------------------------------------------------------
// What happened

// A key event as pumped: its console frame is the first that could see it.
struct Pushed {
  int host;
  Key key;
  bool down;
  int console;
  int amount;
};

// A console frame after every case's end.
constexpr int never = 1 << 24;

// A press of button 4 (any of its keys down from none) to its release.
struct Press {
  int down = 0, up = never;  // console frames
  int host_down = 0, host_up = 0;
  bool second_key = false;
  bool quiet = false;  // made while the cart read nothing
  std::string what() const {
    std::ostringstream o;
    o << "the press at console frame " << down << " (host frame " << host_down << ", released at console frame "
      << up << ", host frame " << host_up << (second_key ? ", a second key held meanwhile" : "") << ")";
    return o.str();
  }
};

// A pause key tap and what the menu did.
struct PauseTap {
  int console = 0, host = 0;
  int opened = -1, opened_host = -1;
  bool closed = false, reopened = false;
};

// A read of the button (btn or btnp), of another button (other), or of
// the wheel (value its steps).
struct Read {
  int frame, console;
  bool btnp, value;
  bool other;
  long steps;
};

struct Frame {
  int f = 0, s = -1, e = -1;       // first and last console frame
  std::vector<int> reads;          // into the read log
  int low = INT_MAX, high = -1;    // console frames of its reads
  int p_high = -1;                 // of its last btnp read
  bool btn = false, btnp = false;  // any read true
  // The state a read in console frame cf sees: the frame's start's through
  // the console frame after the one it began in, then one a console frame.
  int state_of(int cf) const { return s >= 0 ? std::max(cf, s + 1) : cf; }
  // All its reads see one state.
  bool together() const { return state_of(low) == state_of(high); }
};

struct Seen {
  std::vector<Read> reads;
  std::vector<Frame> frames;  // those that read, in order
  std::map<int, int> frame_index;
  std::vector<long> downs, ups, btnps;  // of a polling cart
};

// A stretch in which the cart read nothing: console frames from..to (to
// the first that reads again).
struct Quiet {
  int from, to;
};

std::vector<long> lua_list(const char *name) {
  std::vector<long> v;
  if (!L0) return v;
  lua_getglobal(L0, name);
  if (lua_istable(L0, -1)) {
    for (int i = 1;; i++) {
      lua_rawgeti(L0, -1, i);
      const bool number = lua_isnumber(L0, -1);
      if (number) v.push_back(static_cast<long>(lua_tointeger(L0, -1)));
      lua_pop(L0, 1);
      if (!number) break;
    }
  }
  lua_pop(L0, 1);
  return v;
}

// Frame number -> value, for FS and FE (a frame may miss its end).
std::map<int, int> lua_map(const char *name, int frames) {
  std::map<int, int> m;
  if (!L0) return m;
  lua_getglobal(L0, name);
  if (lua_istable(L0, -1)) {
    for (int i = 1; i <= frames; i++) {
      lua_rawgeti(L0, -1, i);
      if (lua_isnumber(L0, -1)) m[i] = static_cast<int>(lua_tointeger(L0, -1));
      lua_pop(L0, 1);
    }
  }
  lua_pop(L0, 1);
  return m;
}

Seen collect() {
  Seen s;
  const std::vector<long> rf = lua_list("RF"), rc = lua_list("RC"), rk = lua_list("RK"), rv = lua_list("RV");
  const size_t n = std::min({rf.size(), rc.size(), rk.size(), rv.size()});
  const int frames = static_cast<int>(k3shelltest::cart_global("f"));
  const std::map<int, int> fs = lua_map("FS", frames), fe = lua_map("FE", frames);
  for (size_t i = 0; i < n; i++) {
    const Read r{static_cast<int>(rf[i]), static_cast<int>(rc[i]), rk[i] == 1, rv[i] != 0, rk[i] == 2, rv[i]};
    s.reads.push_back(r);
    auto it = s.frame_index.find(r.frame);
    if (it == s.frame_index.end()) {
      Frame fr;
      fr.f = r.frame;
      if (auto a = fs.find(r.frame); a != fs.end()) fr.s = a->second;
      if (auto b = fe.find(r.frame); b != fe.end()) fr.e = b->second;
      s.frames.push_back(fr);
      it = s.frame_index.emplace(r.frame, static_cast<int>(s.frames.size()) - 1).first;
    }
    Frame &fr = s.frames[it->second];
    fr.reads.push_back(static_cast<int>(i));
    fr.low = std::min(fr.low, r.console);
    fr.high = std::max(fr.high, r.console);
    if (r.other) continue;
    if (r.btnp) {
      fr.p_high = std::max(fr.p_high, r.console);
      fr.btnp |= r.value;
    } else {
      fr.btn |= r.value;
    }
  }
  s.downs = lua_list("D");
  s.ups = lua_list("U");
  s.btnps = lua_list("PP");
  return s;
}

// ---------------------------------------------------------------------------
// The checks

std::string describe(const Seen &seen, int j) {
  if (j < 0 || j >= static_cast<int>(seen.frames.size())) return "(no frame)";
  const Frame &fr = seen.frames[j];
  std::ostringstream o;
  o << "cart frame " << fr.f << " [console " << fr.s << ".." << fr.e << ":";
  for (int i : fr.reads) {
    const Read &r = seen.reads[i];
    o << " " << (r.other ? "other" : r.btnp ? "btnp" : "btn") << "@" << r.console << "=" << r.steps;
  }
  o << "]";
  return o.str();
}

std::string describe_range(const Seen &seen, int from, int to) {
  std::ostringstream o;
  for (int j = std::max(0, from); j <= to && j < static_cast<int>(seen.frames.size()); j++)
    o << "\n      " << describe(seen, j);
  return o.str();
}

// A btnp the cart is owed: a press at console frame lo == hi, or a repeat
// due at console frame at, lo = at-1, hi = at+1. A repeat is owed only
// where the cart reads btnp after it while the button is still down
// (a later read finds the button up, and btnp with it).
struct Due {
  int lo, hi;
  bool repeat;
  int at, up;  // the repeat's time, and its press's release
  int press;
  std::string what;
  bool optional = false;  // a press made while the cart read nothing
};

std::vector<Due> dues(const std::vector<Press> &presses, const Case &c) {
  std::vector<Due> out;
  const int delay = 15 * c.fps / 30, interval = 4 * c.fps / 30;
  for (size_t i = 0; i < presses.size(); i++) {
    const Press &p = presses[i];
    out.push_back({p.down, p.down, false, p.down, p.up, static_cast<int>(i), p.what(), p.quiet});
    if (!c.repeats || p.quiet) continue;
    int n = 1;
    for (int t = p.down + delay; t <= p.up + 1; t += interval, n++) {
      std::ostringstream o;
      o << "repeat " << n << " of " << p.what() << ", due at console frame " << t;
      out.push_back({t - 1, t + 1, true, t, p.up, static_cast<int>(i), o.str()});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Due &a, const Due &b) { return a.lo < b.lo; });
  return out;
}

class Checker {
public:
  Checker(const Case &c, const std::vector<Press> &presses, const Seen &seen, const std::vector<Quiet> &quiet)
      : c_(c), presses_(presses), seen_(seen), quiet_(quiet) {}

  std::vector<std::string> failures;
  std::vector<int> shown_on;  // the frame that showed each press in btnp, or -1

  void fail(const std::string &m) { failures.push_back(m); }

  // Counted once, repeats on time: frame carts. What shows is a btnp state:
  // a frame's true btnp reads of one console frame (a frame that reads on
  // into later console frames may show a press or a repeat at each). A
  // press shows in one, after the last press's (a second press of one frame
  // on the next, or at a read of the frame in a later console frame, as a
  // frame that waits on btnp twice needs): not before it, and by the first
  // frame that begins after it or, queued behind a press that frame showed,
  // the frame after that. A repeat shows from a console
  // frame before its time to the first frame that begins after the console
  // frame following it; repeats that fall between two such states may
  // share the later one. Nothing else shows.
  void btnp_frames() {
    const std::vector<Frame> &fr = seen_.frames;
    const int n = static_cast<int>(fr.size());
    shown_on.assign(presses_.size(), -1);
    struct Shown {
      int frame, console, read;
    };
    std::vector<Shown> shown;
    for (int j = 0; j < n; j++) {
      int last = -1;
      for (int i : fr[j].reads) {
        const Read &r = seen_.reads[i];
        if (!r.btnp || !r.value || fr[j].state_of(r.console) == last) continue;
        last = fr[j].state_of(r.console);
        shown.push_back({j, r.console, i});
      }
    }
    const std::vector<Due> due = dues(presses_, c_);
    int press_frame = -1;  // the frame that showed the last press
    // A press queued behind one that a frame showed may show on the next.
    auto latest = [&](const Due &d) {
      if (d.optional) return std::min(resumed(presses_[d.press]) + 1, n - 1);
      int j = 0;
      while (j < n && fr[j].s <= d.hi) j++;
      if (!d.repeat) j = std::max(j, press_frame + 1);
      return std::min(j, n - 1);
    };
    // A repeat shows by the first btnp read, made while the button is down,
    // that must show what happened at the console frame after its time.
    auto by_read = [&](const Due &d) {
      const std::vector<Read> &reads = seen_.reads;
      for (size_t q = 0; q < reads.size(); q++)
        if (reads[q].btnp && !reads[q].other && reads[q].console <= d.up - 1 && must_show(reads[q], d.hi))
          return static_cast<int>(q);
      return INT_MAX;
    };
    auto fits = [&](const Due &d, size_t k) {
      return k < shown.size() && shown[k].console >= d.lo && shown[k].frame <= latest(d) &&
             (!d.repeat || shown[k].read <= by_read(d));
    };
    auto owes = [&](size_t i) { return !due[i].optional && (!due[i].repeat || owed(due[i])); };
    size_t k = 0;
    for (size_t i = 0; i < due.size(); i++) {
      const Due &d = due[i];
      const bool owed_here = owes(i);
      // Not taken from the next due that is owed and could have it.
      const bool next_wants = !owed_here && i + 1 < due.size() && owes(i + 1) && fits(due[i + 1], k);
      if (fits(d, k) && !next_wants) {
        if (!d.repeat) {
          shown_on[d.press] = press_frame = shown[k].frame;
        }
        k++;
        continue;
      }
      // Shares the state that showed the repeat before it.
      if (d.repeat && k > 0 && i > 0 && due[i - 1].repeat && due[i - 1].press == d.press && fits(d, k - 1)) continue;
      if (!owed_here) continue;
      std::ostringstream o;
      const int from = k < shown.size() ? shown[k].frame : n - 1;
      if (k < shown.size() && shown[k].console < d.lo) {
        o << "btnp true at console frame " << shown[k].console << " on " << describe(seen_, shown[k].frame)
          << " with nothing due: " << after(shown, k) << "; the next due is " << d.what
          << describe_range(seen_, from - 2, from + 2);
      } else {
        int earliest = 0;
        while (earliest < n && fr[earliest].p_high < d.lo) earliest++;
        o << d.what << ": not shown by btnp on one of cart frames " << (earliest < n ? fr[earliest].f : -1) << ".."
          << fr[latest(d)].f << "; "
          << (k < shown.size() ? "the next btnp is at console frame " + std::to_string(shown[k].console) + " on " +
                                     describe(seen_, shown[k].frame)
                               : std::string("no later frame has btnp"))
          << describe_range(seen_, earliest - 2, latest(d) + 1);
      }
      fail(o.str());
      return;  // what follows would only repeat it
    }
    if (k < shown.size()) {
      const int j = shown[k].frame;
      fail("btnp true at console frame " + std::to_string(shown[k].console) + " on " + describe(seen_, j) +
           " with nothing due: " + after(shown, k) + describe_range(seen_, j - 2, j + 2));
    }
  }

  // Names the btnp before shown[k], for one that nothing was due at.
  template <class Shown>
  std::string after(const std::vector<Shown> &shown, size_t k) const {
    if (k == 0) return "stale, no btnp before it";
    return "counted twice or stale (the btnp before it: console frame " + std::to_string(shown[k - 1].console) +
           ", cart frame " + std::to_string(seen_.frames[shown[k - 1].frame].f) + ")";
  }

  // Whether a frame cart must show a repeat: a btnp read that must see
  // what happened a console frame after it, made while the button is down.
  bool owed(const Due &d) const {
    for (const Read &r : seen_.reads)
      if (r.btnp && r.console <= d.up - 1 && must_show(r, d.at + 1)) return true;
    return false;
  }

  // Where each frame began, as the console has it (FB), lies between the
  // end of the frame before and the frame's first read.
  void starts() {
    const std::vector<Frame> &fr = seen_.frames;
    for (size_t j = 0; j < fr.size(); j++) {
      const bool after_last = j == 0 || fr[j - 1].f != fr[j].f - 1 || fr[j - 1].e < 0 || fr[j].s >= fr[j - 1].e;
      if (fr[j].s >= 0 && fr[j].s <= fr[j].low && after_last) continue;
      fail("the console has " + describe(seen_, static_cast<int>(j)) + " begin at console frame " +
           std::to_string(fr[j].s) + describe_range(seen_, static_cast<int>(j) - 1, static_cast<int>(j)));
      return;
    }
  }

  // One state: every read of a frame through the console frame after the
  // one it began in, and every read of one later console frame, each place
  // on its own (a read by the main thread or by a coroutine it resumed).
  void one_state() {
    bool last_btn = false;
    int reported = 0;
    for (size_t j = 0; j < seen_.frames.size() && reported < 3; j++) {
      const Frame &fr = seen_.frames[j];
      const std::vector<int> &reads = fr.reads;
      for (size_t a = 0; a < reads.size() && reported < 3;) {
        const int state = fr.state_of(seen_.reads[reads[a]].console);
        const bool before = last_btn;
        bool btn_v = false, btnp_v = false, have_btn = false, have_btnp = false;
        std::string mixed;
        for (; a < reads.size() && fr.state_of(seen_.reads[reads[a]].console) == state; a++) {
          const Read &r = seen_.reads[reads[a]];
          if (r.other) continue;
          bool &have = r.btnp ? have_btnp : have_btn;
          bool &v = r.btnp ? btnp_v : btn_v;
          if (have && v != r.value && mixed.empty())
            mixed = std::string(r.btnp ? "btnp" : "btn") + " reads " + (v ? "true" : "false") + " then " +
                    (r.value ? "true" : "false") + " at console frame " + std::to_string(r.console);
          have = true;
          v = r.value;
          // The button as last read: btn, or a btnp that showed a press.
          if (!r.btnp || r.value) last_btn = r.value;
        }
        // Past its first state a frame waits: a press btn saw in an
        // earlier one is btnp's still.
        const bool first = state == fr.state_of(fr.s);
        std::string m;
        if (!mixed.empty()) m = "reads of one state disagree (" + mixed + ")";
        else if (first && have_btn && btnp_v && !btn_v) m = "btnp true where btn is not";
        else if (first && have_btnp && !before && btn_v && !btnp_v) m = "btn went down without btnp";
        if (m.empty()) continue;
        reported++;
        fail(m + " on " + describe(seen_, static_cast<int>(j)) +
             describe_range(seen_, static_cast<int>(j) - 2, static_cast<int>(j) + 1));
      }
    }
  }

  // A tap begun and ended between two console frames: btn on one frame.
  void taps_once() {
    for (size_t i = 0; i < presses_.size(); i++) {
      const Press &p = presses_[i];
      const int j = shown_on.empty() ? -1 : shown_on[i];
      if (p.quiet || p.down != p.up || j < 0 || j + 1 >= static_cast<int>(seen_.frames.size())) continue;
      const Frame &a = seen_.frames[j], &b = seen_.frames[j + 1];
      if (!a.together() || !b.together()) continue;
      // A cart that reads btn only: the next press may show there.
      if (i + 1 < presses_.size() && presses_[i + 1].down <= b.high) continue;
      if (b.btn && !b.btnp)
        fail("a tap, " + p.what() + ", shows in btn on two frames:" + describe_range(seen_, j - 1, j + 2));
    }
  }

  // Whether read r must show what happened at console frame `at`: it is of
  // a frame begun after `at`, or of a later console frame than `at` past
  // the frame's first two, where the first read advances the state.
  bool must_show(const Read &r, int at) const {
    const Frame &fr = seen_.frames[seen_.frame_index.at(r.frame)];
    return fr.s >= at + 1 || (r.console >= at + 1 && r.console >= fr.s + 2);
  }

  // btn sees a press, and its release, in time: frame carts.
  void btn_in_time() {
    const std::vector<Read> &reads = seen_.reads;
    for (size_t i = 0; i < presses_.size(); i++) {
      const Press &p = presses_[i];
      const int next = i + 1 < presses_.size() ? presses_[i + 1].down : never;
      if (p.quiet) continue;
      int first_true = -1;
      for (size_t q = 0; q < reads.size(); q++) {
        const Read &r = reads[q];
        if (r.other || r.console < p.down) continue;
        // Shown in btnp, it is in btn in that console frame: a later btn
        // read may find it let go.
        if (r.value) {
          first_true = static_cast<int>(q);
          break;
        }
        if (r.btnp) continue;
        if (must_show(r, p.down)) {
          const int j = seen_.frame_index.at(r.frame);
          fail(p.what() + ": btn still false at console frame " + std::to_string(r.console) + " on " +
               describe(seen_, j) + describe_range(seen_, j - 2, j + 1));
          return;
        }
      }
      if (first_true < 0 || p.up == never) continue;
      // A press queued behind another shows on the frame after it, and btn
      // with it, though let go by then: the release counts from there.
      int shown_at = reads[first_true].console;
      const int j = shown_on.empty() ? -1 : shown_on[i];
      if (j >= 0)
        for (int q : seen_.frames[j].reads)
          if (!reads[q].other && reads[q].value) shown_at = std::max(shown_at, reads[q].console);
      const int from = std::max(p.up, shown_at);
      for (size_t q = first_true + 1; q < reads.size(); q++) {
        const Read &r = reads[q];
        if (r.btnp || r.other || r.console < from) continue;
        if (r.console >= next) break;
        if (!r.value) break;
        if (must_show(r, from)) {
          const int j = seen_.frame_index.at(r.frame);
          fail("the release of " + p.what() + ": btn still true at console frame " + std::to_string(r.console) +
               " on " + describe(seen_, j) + describe_range(seen_, j - 2, j + 1));
          return;
        }
      }
    }
  }

  // The frame that first reads after the quiet stretch a press was made
  // in, or -1.
  int resumed(const Press &p) const {
    for (const Quiet &q : quiet_) {
      if (p.down < q.from || p.down >= q.to) continue;
      for (size_t j = 0; j < seen_.frames.size(); j++)
        if (seen_.frames[j].high >= q.to) return static_cast<int>(j);
      return static_cast<int>(seen_.frames.size()) - 1;
    }
    return -1;
  }

  // A cart that reads btn only: the frame where each press first showed
  // in btn, one after another.
  void btn_shown() {
    shown_on.assign(presses_.size(), -1);
    int last = -1;
    for (size_t i = 0; i < presses_.size(); i++) {
      if (presses_[i].quiet) continue;
      for (int j = last + 1; j < static_cast<int>(seen_.frames.size()); j++) {
        const Frame &fr = seen_.frames[j];
        if (fr.high < presses_[i].down || !fr.btn) continue;
        shown_on[i] = last = j;
        break;
      }
    }
  }

  // Stale: a press made while the cart read nothing shows neither in btn
  // nor in btnp later than the frame after the first that reads again (it
  // was released long before that).
  void stale_after_quiet() {
    for (size_t i = 0; i < presses_.size(); i++) {
      const Press &p = presses_[i];
      if (!p.quiet) continue;
      const int r = resumed(p);
      if (r < 0) continue;
      int next = never;
      for (size_t k = i + 1; k < presses_.size(); k++)
        if (!presses_[k].quiet) {
          next = presses_[k].down;
          break;
        }
      for (int j = r + 2; j < static_cast<int>(seen_.frames.size()); j++) {
        const Frame &fr = seen_.frames[j];
        if (fr.low >= next) break;
        for (int q : fr.reads) {
          const Read &rd = seen_.reads[q];
          if (rd.other || rd.console >= next || !rd.value) continue;
          fail(p.what() + ", made while the cart read nothing: " + (rd.btnp ? "btnp" : "btn") +
               " true at console frame " + std::to_string(rd.console) + " on " + describe(seen_, j) +
               ", two frames after the cart read again" + describe_range(seen_, r - 1, j + 1));
          return;
        }
      }
    }
  }

  // The wheel: the steps a cart reads, one read of each state of each frame
  // (its reads there agree), add up to those rolled, none before it was
  // rolled.
  void wheel_steps(const std::vector<Pushed> &pushed) {
    long rolled = 0, sum = 0;
    for (const Pushed &p : pushed)
      if (p.key == Key::wheel) rolled += p.amount;
    std::ostringstream o;
    std::map<std::pair<int, int>, long> first;  // (frame, state) -> steps read
    for (const Read &r : seen_.reads) {
      if (r.other) continue;
      const int j = seen_.frame_index.at(r.frame);
      const auto key = std::make_pair(r.frame, seen_.frames[j].state_of(r.console));
      auto it = first.find(key);
      if (it != first.end()) {
        if (it->second != r.steps) {
          fail("two wheel reads of one state disagree on " + describe(seen_, j));
          return;
        }
        continue;
      }
      first.emplace(key, r.steps);
      if (!r.steps) continue;
      sum += r.steps;
      long by_then = 0;
      for (const Pushed &p : pushed)
        if (p.key == Key::wheel && p.console <= r.console) by_then += p.amount;
      o << " " << r.steps << "@" << r.console;
      if (sum > by_then) {
        fail("the cart has read " + std::to_string(sum) + " wheel steps by console frame " +
             std::to_string(r.console) + ", of " + std::to_string(by_then) + " rolled (read:" + o.str() + ") on " +
             describe(seen_, j));
        return;
      }
    }
    if (sum != rolled)
      fail("the cart read " + std::to_string(sum) + " wheel steps of " + std::to_string(rolled) + " rolled (read:" +
           o.str() + ")");
  }

  // Clicks: each shows as the button down after a read that found it up,
  // in their order and not before it; nothing else goes down.
  void clicks() {
    std::vector<const Read *> downs;
    bool last = false;
    for (const Read &r : seen_.reads) {
      if (r.other) continue;
      if (r.value && !last) downs.push_back(&r);
      last = r.value;
    }
    std::ostringstream all;
    all << " (down at console frames";
    for (const Read *r : downs) all << " " << r->console;
    all << ")";
    for (size_t i = 0; i < presses_.size(); i++) {
      const Press &p = presses_[i];
      if (i >= downs.size()) {
        fail("a click, " + p.what() + ", never showed" + all.str());
        return;
      }
      if (downs[i]->console < p.down) {
        const int j = seen_.frame_index.at(downs[i]->frame);
        fail("the mouse button down at console frame " + std::to_string(downs[i]->console) + " before " + p.what() +
             all.str() + describe_range(seen_, j - 2, j + 1));
        return;
      }
    }
    if (downs.size() > presses_.size()) {
      const int j = seen_.frame_index.at(downs[presses_.size()]->frame);
      fail("the mouse button down at console frame " + std::to_string(downs[presses_.size()]->console) +
           " with no click left" + all.str() + describe_range(seen_, j - 2, j + 1));
    }
  }

  // A cart polling btn and not btn. A wait in a coroutine sees one state
  // through its frame of two console frames: a tap it saw go down shows up
  // at the next frame's start.
  void polled_btn() {
    const std::vector<long> &d = seen_.downs, &u = seen_.ups;
    std::ostringstream all;
    all << " (it saw the button down at console frames" << (d.empty() ? " none" : "");
    for (long x : d) all << " " << x;
    all << "; up at" << (u.empty() ? " none" : "");
    for (long x : u) all << " " << x;
    all << ")";
    if (d.size() != presses_.size()) {
      fail("the waiting cart saw " + std::to_string(d.size()) + " presses of " + std::to_string(presses_.size()) +
           all.str());
    }
    for (size_t i = 0; i < presses_.size() && i < d.size(); i++) {
      const Press &p = presses_[i];
      if (d[i] < p.down || d[i] > p.down + 2) {
        fail(p.what() + ": the waiting cart saw it go down at console frame " + std::to_string(d[i]) + all.str());
        return;
      }
      if (i >= u.size()) continue;
      const long latest = std::max<long>(p.up + 2, d[i] + (c_.co_wait() ? 2 : 1));
      if (u[i] < p.up || u[i] > latest) {
        fail(p.what() + ": the waiting cart saw it go up at console frame " + std::to_string(u[i]) + all.str());
        return;
      }
    }
  }

  // A cart polling btnp: each press, and repeat, on one console frame. A
  // repeat is owed when the button stays down two console frames past it.
  void polled_btnp() {
    const std::vector<long> &got = seen_.btnps;
    std::ostringstream all;
    all << " (btnp true at console frames" << (got.empty() ? " none" : "");
    for (long x : got) all << " " << x;
    all << ")";
    const std::vector<Due> due = dues(presses_, c_);
    auto fits = [&](size_t i, size_t k) { return k < got.size() && got[k] >= due[i].lo && got[k] <= due[i].hi + 2; };
    auto owed = [&](size_t i) { return !due[i].repeat || due[i].at + 2 <= due[i].up - 1; };
    size_t k = 0;
    for (size_t i = 0; i < due.size(); i++) {
      const Due &d = due[i];
      if (!owed(i)) {
        if (fits(i, k) && !(i + 1 < due.size() && owed(i + 1) && fits(i + 1, k))) k++;
        continue;
      }
      if (fits(i, k)) {
        k++;
        continue;
      }
      if (k < got.size() && got[k] < d.lo)
        fail("btnp true at console frame " + std::to_string(got[k]) + " with nothing due; the next due is " + d.what +
             all.str());
      else
        fail(d.what + ": not seen by the waiting cart's btnp by console frame " + std::to_string(d.hi + 2) +
             all.str());
      return;
    }
    if (k < got.size())
      fail("btnp true at console frame " + std::to_string(got[k]) + " with nothing due" + all.str());
  }

private:
  const Case &c_;
  const std::vector<Press> &presses_;
  const Seen &seen_;
  const std::vector<Quiet> &quiet_;
};

// ---------------------------------------------------------------------------
// The host

int console_base;

// CF(): the console frame now running, counted from the case's start.
int console_frame_api(lua_State *L) {
  lua_pushinteger(L, static_cast<lua_Integer>(app.frame_counter - console_base) * 65536);
  return 1;
}

// FB(): the console frame the cart's frame began in. A frame begins as the
// cart gets its first console frame after the last ended, which the budget
// may end before the cart's code gets to where it notes its frame.
int frame_began_api(lua_State *L) {
  const cstate_buttons &kb = pstate.buttons;
  const int back = static_cast<int>(kb.console_frames - kb.frame_began);
  lua_pushinteger(L, static_cast<lua_Integer>(app.frame_counter - console_base - back) * 65536);
  return 1;
}

// What the running case reads.
Device read_device = Device::keys0;
Form read_form = Form::call;

// name(args...) of the cart: a boolean as 0 or 1, a number truncated to an integer.
long call_cart(lua_State *L, const char *name, std::initializer_list<int> args) {
  lua_getglobal(L, name);
  for (int a : args) lua_pushinteger(L, static_cast<lua_Integer>(a) * 65536);
  lua_call(L, static_cast<int>(args.size()), 1);
  const long v = lua_isboolean(L, -1) ? lua_toboolean(L, -1) : static_cast<long>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  return v;
}

// The case's read of the button (what 0 btn, 1 btnp, 2 another button):
// 0 or 1; for the wheel its steps.
long read_case(lua_State *L, int what) {
  const int p = player_of(read_device);
  if (what == 2) return call_cart(L, "btn", {0, p});
  if (read_device == Device::mouse) return call_cart(L, "stat", {34}) & 1;
  if (read_device == Device::wheel) return call_cart(L, "stat", {36});
  const long bit = 1L << (8 * p + 4);
  const char *name = what == 1 ? "btnp" : "btn";
  if (read_form == Form::peek && what == 0) return (call_cart(L, "peek", {0x5f4c + p}) & 16) != 0;
  if (read_form == Form::field) return (call_cart(L, name, {}) & bit) != 0;
  return p == 0 ? call_cart(L, name, {4}) : call_cart(L, name, {4, p});
}

// RB(), RP() and RO(): the read with the console frame it was made in and
// the cart's frame f then. One call, so that the budget's yield, which may
// come right after a read the read's cost ended the budget with, cannot
// fall between them.
int read_with_console_frame(lua_State *L, int what) {
  lua_pushinteger(L, static_cast<lua_Integer>(read_case(L, what)) * 65536);
  console_frame_api(L);
  lua_getglobal(L, "f");
  return 3;
}
int rb_api(lua_State *L) { return read_with_console_frame(L, 0); }
int rp_api(lua_State *L) { return read_with_console_frame(L, 1); }
int ro_api(lua_State *L) { return read_with_console_frame(L, 2); }

// The buttons of the fake pointer.
int pointer_mask;

class ButtonContract : public k3shelltest::SixtyHertzHost {
protected:
  // The console's clock stands still: the frame-rate control, which reads
  // it between two marks of a frame, never changes the rate (a frame that
  // spans console frames would have it halved, and the main loop would
  // call _update twice a turn), and the one-second backstop never gives a
  // slow frame up. The rate is the case's.
  // The pointer stands in a 128x128 window with the buttons pointer_mask
  // holds.
  void SetUp() override {
    SixtyHertzHost::SetUp();
    saved_time_ms_ = k3_console_hooks.frame_rate.time_ms;
    k3_console_hooks.frame_rate.time_ms = []() -> int64_t { return 0; };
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
    pointer_mask = 0;
    k3_console_hooks.frame_rate.time_ms = saved_time_ms_;
    SixtyHertzHost::TearDown();
  }

  // A virtual game controller, player 0's, opened for the first case that
  // uses it; its button changes come in as the pump runs.
  void open_pad() {
    if (js_) return;
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    pad_device_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_EQ(pad_device_, 0) << "the controller is player 0's: " << SDL_GetError();
    ASSERT_EQ(vusk_joystick_init(), 0);
    js_ = SDL_JoystickOpen(pad_device_);
    ASSERT_NE(js_, nullptr) << SDL_GetError();
    ASSERT_EQ(vusk_joystick_slot_open(pad_device_), 1);
  }
  void close_pad() {
    if (!js_) return;
    if (pstate.run.run_mode == 1) suspend_program(0);
    SDL_JoystickClose(js_);
    SDL_JoystickDetachVirtual(pad_device_);
    vusk_handle_messages();  // the removal closes the slot
    vusk_joystick_exit();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    js_ = nullptr;
  }
  SDL_Joystick *js_ = nullptr;
  int pad_device_ = -1;
  int64_t (*saved_time_ms_)() = nullptr;

  int console() const { return app.frame_counter - console_base; }

  void push_scancode(SDL_Scancode s, SDL_Keycode sym, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = s;
    e.key.keysym.sym = sym;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    // SDL's keyboard state follows the key as a real keyboard's events do.
    const_cast<Uint8 *>(SDL_GetKeyboardState(nullptr))[s] = down ? 1 : 0;
  }

  // One step of the input on the device; the quiet stretches set the
  // cart's QT.
  void push(Device d, Key k, bool down, int amount = 0) {
    if (k == Key::P) return push_scancode(SDL_SCANCODE_P, SDLK_p, down);
    if (k == Key::quiet) {
      if (!L0) return;
      lua_pushinteger(L0, down ? 65536 : 0);
      lua_setglobal(L0, "QT");
      return;
    }
    SDL_Event e{};
    if (k == Key::wheel) {
      e.type = SDL_MOUSEWHEEL;
      e.wheel.y = amount;
      ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
      return;
    }
    const bool first = k == Key::first;
    switch (d) {
      case Device::keys0:
        return first ? push_scancode(SDL_SCANCODE_Z, SDLK_z, down) : push_scancode(SDL_SCANCODE_C, SDLK_c, down);
      case Device::keys1:
        return first ? push_scancode(SDL_SCANCODE_W, SDLK_w, down) : push_scancode(SDL_SCANCODE_TAB, SDLK_TAB, down);
      case Device::pad:
        ASSERT_NE(js_, nullptr);
        ASSERT_EQ(SDL_JoystickSetVirtualButton(js_, first ? SDL_CONTROLLER_BUTTON_A : SDL_CONTROLLER_BUTTON_Y,
                                               static_cast<Uint8>(down)),
                  0)
            << SDL_GetError();
        return;
      case Device::mouse:
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        pointer_mask = down ? 1 : 0;
        return;
      case Device::wheel: return;
    }
  }

  // What a stopped cart left: its thread's error, or a built-in's.
  static std::string stop_reason() {
    std::string why = kuvo3_error_string;
    if (L0 && lua_status(L0) > LUA_YIELD && lua_isstring(L0, -1)) why += std::string(" ") + lua_tostring(L0, -1);
    return why.empty() ? "no error" : why;
  }

  // Every key up and pumped, the cart stopped and the shell as a test
  // begins, for the next case.
  void end_case(const Case &c) {
    for (Key k : {Key::first, Key::second, Key::P})
      if (c.device != Device::wheel && (k != Key::second || c.device != Device::mouse)) push(c.device, k, false);
    host_frame(0);
    app.pause_page = CAPP_PAUSE_CLOSED;
    pstate.run.reset_glitch = 0;
    if (pstate.run.run_mode == 1) suspend_program(0);
    k3shelltest::reset_shell();
  }

  // Runs one case; the failures, each a line or a few.
  std::vector<std::string> run(const Case &c, bool full, std::string &log) {
    std::vector<std::string> failures;
    fps = c.fps;
    target = c.fps;
    if (c.device == Device::pad) {
      open_pad();
      if (!js_) {
        failures.push_back("no controller");
        return failures;
      }
    }
    vusk_state.mouse_wheel_x = vusk_state.mouse_wheel_y = 0;
    if (!k3shelltest::start_cart(c.code.c_str()) || !L0) {
      failures.push_back("the cart did not start");
      return failures;
    }
    console_base = app.frame_counter;
    read_device = c.device;
    read_form = c.form;
    lua_register(L0, "CF", console_frame_api);
    lua_register(L0, "FB", frame_began_api);
    lua_register(L0, "RB", rb_api);
    lua_register(L0, "RP", rp_api);
    lua_register(L0, "RO", ro_api);
    // The host's 16, 17 and 17 ms from the same phase in every case, so that
    // a seed run alone counts the same console frames.
    int phase = 0;
    auto tick = [&] {
      static constexpr int steps[3] = {16, 17, 17};
      host_frame(steps[phase++ % 3]);
    };
    for (int i = 0; i < 10; i++) tick();
    if (pstate.run.run_mode != 1) {
      failures.push_back("the cart stopped while starting: " + stop_reason());
      return failures;
    }

    std::vector<Pushed> pushed;
    std::vector<PauseTap> pauses;
    bool p_down = false;
    size_t next = 0;
    for (int h = 0; h < c.host_frames; h++) {
      for (; next < c.steps.size() && c.steps[next].host == h; next++) {
        const Step &s = c.steps[next];
        if (s.key != Key::P && s.key != Key::quiet && app.pause_page != CAPP_PAUSE_CLOSED) {
          failures.push_back("the pause menu was still open when the input went on; closed by hand");
          app.pause_page = CAPP_PAUSE_CLOSED;
        }
        push(c.device, s.key, s.down, s.amount);
        pushed.push_back({h, s.key, s.down, console(), s.amount});
        if (s.key == Key::P) {
          p_down = s.down;
          if (s.down) pauses.push_back({console(), h});
        }
      }
      tick();
      if (pauses.empty()) continue;
      PauseTap &p = pauses.back();
      if (app.pause_page != CAPP_PAUSE_CLOSED) {
        if (p.opened < 0) {
          p.opened = console() - 1;  // the menu stops the count
          p.opened_host = h;
        } else if (p.closed) {
          p.reopened = true;
        }
        if (!p_down && h >= p.opened_host + 3 && !p.closed) {
          app.pause_page = CAPP_PAUSE_CLOSED;
          p.closed = true;
        }
        if (p.reopened) app.pause_page = CAPP_PAUSE_CLOSED;
      }
    }
    for (int i = 0; i < 10 && app.pause_page == CAPP_PAUSE_CLOSED && pstate.run.run_mode == 1; i++) tick();
    if (pstate.run.run_mode != 1) failures.push_back("the cart stopped: " + stop_reason());

    // Presses of the button from its keys' events (or clicks), and the
    // stretches in which the cart read nothing.
    std::vector<Press> presses;
    std::vector<Quiet> quiet;
    int held = 0;
    for (const Pushed &p : pushed) {
      if (p.key == Key::quiet) {
        if (p.down) quiet.push_back({p.console, never});
        else quiet.back().to = p.console;
      }
      if (p.key != Key::first && p.key != Key::second) continue;
      if (p.down && held++ == 0) presses.push_back({p.console, never, p.host, 0, false, !quiet.empty() && quiet.back().to == never});
      else if (p.down) presses.back().second_key = true;
      if (!p.down && --held == 0) {
        presses.back().up = p.console;
        presses.back().host_up = p.host;
      }
    }

    const Seen seen = collect();
    Checker check(c, presses, seen, quiet);
    if (polls(c.kind)) {
      if (c.poll_btnp) check.polled_btnp();
      else check.polled_btn();
    }
    if (c.frames()) {
      if (seen.frames.size() < 20) check.fail("the cart read its buttons on " + std::to_string(seen.frames.size()) +
                                              " frames only");
      check.starts();
      if (c.device == Device::wheel) {
        check.wheel_steps(pushed);
      } else if (c.device == Device::mouse) {
        check.one_state();
        check.clicks();
      } else {
        if (c.btnp_every_frame()) check.btnp_frames();
        else check.btn_shown();
        check.one_state();
        check.taps_once();
        check.btn_in_time();
        check.stale_after_quiet();
      }
    }
    failures.insert(failures.end(), check.failures.begin(), check.failures.end());
    // A waiting cart's frame never ends, or is the wait's own: the menu
    // opens within two console frames. A frame of several console frames
    // may keep it to its end, and the next frame's.
    const int pause_within = polls(c.kind) ? 2 : 2 + span(c.length);
    for (const PauseTap &p : pauses) {
      const std::string at = "P at console frame " + std::to_string(p.console) + " (host frame " +
                             std::to_string(p.host) + ")";
      if (p.opened < 0) failures.push_back(at + " did not open the pause menu");
      else if (p.opened > p.console + pause_within)
        failures.push_back(at + " opened the pause menu late, at console frame " + std::to_string(p.opened));
      if (p.reopened) failures.push_back(at + ": the pause menu opened again after it was closed");
    }

    // What a reader needs to rerun it by hand.
    std::ostringstream o;
    o << "seed " << c.seed << ": " << kind_name(c.kind) << ", " << device_name(c.device) << ", "
      << (is_button(c.device) ? std::string("by ") + form_name(c.form) + ", " : std::string())
      << (polls(c.kind) ? std::string(c.poll_btnp ? "polls btnp " : "polls btn ") + wait_name(c.wait_in)
                        : "spans " + std::to_string(span(c.length)))
      << ", " << c.fps << " fps, repeats " << (c.repeats ? "on" : "off")
      << "\n  cart: " << c.code << "\n  input (host frame: key, console frame):";
    for (const Pushed &p : pushed) {
      o << " " << p.host << ":" << key_name(c.device, p.key);
      if (p.key == Key::wheel) o << "+" << p.amount;
      else o << (p.down ? "v" : "^");
      o << "@" << p.console;
    }
    if (polls(c.kind)) {
      o << "\n  seen";
      if (c.poll_btnp) {
        o << " btnp at:";
        for (long x : seen.btnps) o << " " << x;
      } else {
        o << " down at:";
        for (long x : seen.downs) o << " " << x;
        o << "; up at:";
        for (long x : seen.ups) o << " " << x;
      }
    }
    if (c.frames() && full) {
      o << "\n  frames:" << describe_range(seen, 0, static_cast<int>(seen.frames.size()) - 1);
    }
    log = o.str();
    return failures;
  }
};

#if defined(__SANITIZE_ADDRESS__)
#define K3_CONTRACT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define K3_CONTRACT_SANITIZED 1
#endif
#endif

TEST_F(ButtonContract, SeededCartsAndInput) {
  // Fewer under a sanitizer or an emulated ARM, where a busy frame costs
  // many times more.
#if defined(__arm__)
  constexpr unsigned seeds = kind_count;
#elif defined(K3_CONTRACT_SANITIZED)
  constexpr unsigned seeds = 2 * kind_count;
#else
  constexpr unsigned seeds = 9 * kind_count;
#endif
  // K3_BUTTON_SEED=n runs seed n alone; K3_BUTTON_SEEDS=n runs seeds 1..n.
  std::vector<unsigned> run_seeds;
  const char *one = std::getenv("K3_BUTTON_SEED");
  const char *many = std::getenv("K3_BUTTON_SEEDS");
  const unsigned last = many && *many ? static_cast<unsigned>(std::strtoul(many, nullptr, 10)) : seeds;
  if (one && *one) run_seeds.push_back(static_cast<unsigned>(std::strtoul(one, nullptr, 10)));
  else
    for (unsigned s = 1; s <= last; s++) run_seeds.push_back(s);

  std::map<std::string, std::vector<unsigned>> failing;  // by kind
  for (unsigned seed : run_seeds) {
    const Case c = make_case(seed);
    std::string log;
    const std::vector<std::string> failures = run(c, run_seeds.size() == 1, log);
    end_case(c);
    if (failures.empty()) continue;
    std::vector<unsigned> &same = failing[kind_name(c.kind)];
    same.push_back(seed);
    std::ostringstream o;
    for (const std::string &f : failures) o << "\n  - " << f;
    // The whole story for the first failing seed of each kind (or the one
    // asked for); a line for the others.
    if (same.size() == 1 || run_seeds.size() == 1) ADD_FAILURE() << log << o.str();
    else ADD_FAILURE() << "seed " << seed << " (" << kind_name(c.kind) << "): " << failures.front().substr(0, 400);
  }
  if (!failing.empty()) {
    std::ostringstream o;
    o << "failing seeds by kind (rerun one with K3_BUTTON_SEED=n):";
    for (const auto &[kind, list] : failing) {
      o << "\n  " << kind << ":";
      for (unsigned s : list) o << " " << s;
    }
    ADD_FAILURE() << o.str();
  }
}

}  // namespace
