// The button rules held by seeded carts of every kind and seeded input,
// through the real event pump and frame loop of a 60 Hz host.
//
// A cart's frame ends at each flip() or yield() that hands the cart back to
// the console (its own loop, inside _update or _draw, top-level code) and at
// each button update of the built main loop; a coroutine's flip that returns
// to its resumer ends none. The rules, with the console frame as the clock
// (a press "at console frame E" was pumped just before console frame E ran):
//
// - Waiting: a cart polling btn(4), not btn(4) or btnp(4) in a loop that
//   never ends its frame (top-level code, _init, _update, _update60) sees a
//   press and a release by console frame E+2; btnp shows each press on one
//   console frame. A frame that runs past a console frame and reads again
//   gets a state at least as new as two console frames back.
// - One state: a frame whose reads all fall in one console frame reads one
//   state; btnp is true only with btn, btn does not go down without btnp,
//   and a tap begun and ended between two console frames shows in btn on
//   one frame.
// - Counted once: in a cart that reads btnp every frame, each press (the
//   button going down; a second key of a held button is none) shows in
//   btnp once, in a frame of its own: not before it, no later than the
//   first frame that begins after it (or, queued behind a press that frame
//   showed, the next), later presses in turn; and nothing else shows.
// - Auto-repeat in console time: held, the button repeats 15 console frames
//   after the press, then every 4 (30 and 8 at 60 a second, 7 and 2 at 15), within one
//   console frame, each shown once, on the frame that holds that time or
//   the next (a frame that reads on into later console frames may show
//   one at each; repeats with no read between them may show as one).
// - P opens the pause menu in every kind of cart, once: a waiting cart's by
//   console frame E+2, another's by the end of the frame after the one that
//   holds E (E+2 plus the console frames a frame spans).
//
// Failures name the seed; K3_BUTTON_SEED=n runs that seed alone and prints
// its cart, input and what the cart saw in full.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "console/k3_runtime_error.h"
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
  flip_in_draw,         // empty _update; _draw: a frame, flip(), another frame
  coroutine,            // resumes a coroutine that reads and flips, then reads itself
  poll_top,             // polls in top-level code, never ending its frame
  poll_init,            // the same in _init
  poll_update,          // the same in _update
  poll_update60,        // the same in _update60
};

constexpr Kind all_kinds[] = {Kind::update,          Kind::update60,        Kind::update_half_rate,
                              Kind::own_flip,        Kind::own_yield,       Kind::flip_in_update,
                              Kind::yield_in_update, Kind::flip_loop_in_update, Kind::flip_in_draw,
                              Kind::coroutine,       Kind::poll_top,        Kind::poll_init,
                              Kind::poll_update,     Kind::poll_update60};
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
    case Kind::flip_in_draw: return "flip_in_draw";
    case Kind::coroutine: return "coroutine";
    case Kind::poll_top: return "poll_top";
    case Kind::poll_init: return "poll_init";
    case Kind::poll_update: return "poll_update";
    case Kind::poll_update60: return "poll_update60";
  }
  return "";
}

bool polls(Kind k) { return k >= Kind::poll_top; }

// Where a frame reads: before its work, after it, or both.
enum class Reads { top, end, both };
const char *reads_name(Reads r) { return r == Reads::top ? "top" : r == Reads::end ? "end" : "both"; }

// Console frames a frame's work spans.
enum class Length { one, two, four };
int span(Length l) { return l == Length::one ? 1 : l == Length::two ? 2 : 4; }

enum class Key { Z, C, P };  // Z and C: player 0's O (button 4); P: pause
const char *key_name(Key k) { return k == Key::Z ? "Z" : k == Key::C ? "C" : "P"; }

struct Step {
  int host;  // pushed just before this host frame (counted from the first after the warm-up)
  Key key;
  bool down;
};

struct Case {
  unsigned seed = 0;
  Kind kind = Kind::update;
  Reads reads = Reads::top;
  Length length = Length::one;
  bool btnp_first_top = false, btnp_first_end = false;  // order of the two reads at each place
  bool repeats = false;  // auto-repeat left on
  bool poll_btnp = false;  // a polling cart: btnp rather than btn and not btn
  bool coroutine_in_update = false;
  int fps = 30;
  std::vector<Step> steps;  // by host frame
  int host_frames = 0;
  std::string code;
};

// The cart logs each read (its frame f, console frame CF(), btn or btnp,
// the answer) and each frame's first and last console frame. A polling cart
// logs the console frames where it saw the button go down (D) and up (U),
// or btnp true (PP, once a console frame).
std::string cart_code(const Case &c) {
  std::ostringstream o;
  if (!c.repeats) o << "poke(0x5f5c,255) ";
  if (polls(c.kind)) {
    if (c.poll_btnp)
      o << "PP={} function poll() local last=-1 while true do local v,c=RP() "
           "if v and c~=last then PP[#PP+1]=c last=c end end end ";
    else
      o << "D={} U={} function poll() while true do local v,c repeat v,c=RB() until v D[#D+1]=c "
           "repeat v,c=RB() until not v U[#U+1]=c end end ";
  } else {
    // The frame's work: a little under 1, 2 or 4 budgets (0x400000/fps
    // cycles, one an instruction), so that it ends within its last console
    // frame.
    const int budget = 0x400000 / c.fps;
    const int thousands = c.length == Length::one ? 0 : (budget * (c.length == Length::two ? 3 : 7) / 2) / 1000;
    o << "f=0 FS={} FE={} RF={} RC={} RK={} RV={} "
         "function rdb() local v,c=RB() local n=#RF+1 RF[n]=f RC[n]=c RK[n]=0 RV[n]=v and 1 or 0 end "
         "function rdp() local v,c=RP() local n=#RF+1 RF[n]=f RC[n]=c RK[n]=1 RV[n]=v and 1 or 0 end "
         "function fbeg() f+=1 FS[f]=CF() end function fend() FE[f]=CF() end "
         "function work() for j=1,"
      << thousands << " do for i=1,1000 do end end end ";
  }
  const std::string top = c.reads == Reads::end ? "" : c.btnp_first_top ? "rdp() rdb() " : "rdb() rdp() ";
  const std::string end = c.reads == Reads::top ? "" : c.btnp_first_end ? "rdp() rdb() " : "rdb() rdp() ";
  const std::string frame = "fbeg() " + top + "work() " + end + "fend() ";
  const std::string poll = "poll() ";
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
    case Kind::flip_in_draw: o << "function _update() end function _draw() " << frame << "flip() " << frame << "end"; break;
    case Kind::coroutine: {
      // The coroutine's reads and flip belong to the resumer's frame.
      o << "co=cocreate(function() while true do " << top << "flip() end end) ";
      const std::string body = "fbeg() coresume(co) work() " + end + "fend() ";
      if (c.coroutine_in_update) o << "function _update() " << body << "end function _draw() end";
      else o << "while true do " << body << "flip() end";
      break;
    }
    case Kind::poll_top: o << poll; break;
    case Kind::poll_init: o << "function _init() " << poll << "end function _update() end function _draw() end"; break;
    case Kind::poll_update: o << "function _update() " << poll << "end function _draw() end"; break;
    case Kind::poll_update60: o << "function _update60() " << poll << "end function _draw() end"; break;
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
  c.reads = static_cast<Reads>(pick(3));
  c.length = static_cast<Length>(pick(3));
  // Two short updates a console frame: longer ones are the _update kind's.
  if (c.kind == Kind::update_half_rate) c.length = Length::one;
  c.btnp_first_top = pick(2);
  c.btnp_first_end = pick(2);
  c.poll_btnp = pick(2);
  c.coroutine_in_update = pick(2);
  // Repeats on in a third of the frame carts and of the btnp pollers, with
  // one long hold among their input at least.
  c.repeats = (!polls(c.kind) || c.poll_btnp) && pick(3) == 0;
  c.code = cart_code(c);

  // A poller of btn sees each release before the next press: gaps of more
  // than three console frames.
  const int min_gap = polls(c.kind) && !c.poll_btnp ? 4 * 1000 / c.fps + 20 : 40;
  int t = between(0, 100);  // ms
  auto add = [&](int at, Key k, bool down) { c.steps.push_back({host_at(at), k, down}); };
  const int actions = between(4, 7);
  bool paused_midway = false;
  const int long_hold = c.repeats ? pick(actions) : -1;
  for (int a = 0; a < actions; a++) {
    const int r = a == long_hold ? 60 : pick(100);
    int gap = between(min_gap, 400);
    if (r < 55) {  // a tap
      const Key k = pick(2) ? Key::Z : Key::C;
      const int d = between(10, 300);
      add(t, k, true);
      add(t + d, k, false);
      t += d;
    } else if (r < 75) {  // a hold, past the repeats when they are on
      const Key k = pick(2) ? Key::Z : Key::C;
      const int d = a == long_hold ? between(900, 1600) : c.repeats ? between(600, 1500) : between(300, 900);
      add(t, k, true);
      add(t + d, k, false);
      t += d;
      if (c.repeats) gap += 200;
    } else if (r < 92 || paused_midway) {  // a second key of the held button
      const Key k1 = pick(2) ? Key::Z : Key::C, k2 = k1 == Key::Z ? Key::C : Key::Z;
      const int second = between(20, 200), up1 = second + between(20, 300), up2 = second + between(20, 300);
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
    } else {  // the pause menu, in a quiet moment
      paused_midway = true;
      t += 300;
      const int d = between(10, 300);
      add(t, Key::P, true);
      add(t + d, Key::P, false);
      t += d;
      gap = 600;
    }
    t += gap;
  }
  t += 300;
  const int d = between(10, 300);
  add(t, Key::P, true);
  add(t + d, Key::P, false);
  t += d + 600;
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
};

// A console frame after every case's end.
constexpr int never = 1 << 24;

// A press of button 4 (any of its keys down from none) to its release.
struct Press {
  int down = 0, up = never;  // console frames
  int host_down = 0, host_up = 0;
  bool second_key = false;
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

struct Read {
  int frame, console;
  bool btnp, value;
};

struct Frame {
  int f = 0, s = -1, e = -1;       // first and last console frame
  std::vector<int> reads;          // into the read log
  int low = INT_MAX, high = -1;    // console frames of its reads
  int p_high = -1;                 // of its last btnp read
  bool btn = false, btnp = false;  // any read true
  bool together() const { return low == high; }
};

struct Seen {
  std::vector<Read> reads;
  std::vector<Frame> frames;  // those that read, in order
  std::map<int, int> frame_index;
  std::vector<long> downs, ups, btnps;  // of a polling cart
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
    const Read r{static_cast<int>(rf[i]), static_cast<int>(rc[i]), rk[i] != 0, rv[i] != 0};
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
    o << " " << (r.btnp ? "btnp" : "btn") << "@" << r.console << "=" << r.value;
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
};

std::vector<Due> dues(const std::vector<Press> &presses, const Case &c) {
  std::vector<Due> out;
  const int delay = 15 * c.fps / 30, interval = 4 * c.fps / 30;
  for (size_t i = 0; i < presses.size(); i++) {
    const Press &p = presses[i];
    out.push_back({p.down, p.down, false, p.down, p.up, static_cast<int>(i), p.what()});
    if (!c.repeats) continue;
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
  Checker(const Case &c, const std::vector<Press> &presses, const Seen &seen)
      : c_(c), presses_(presses), seen_(seen) {}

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
      int frame, console;
    };
    std::vector<Shown> shown;
    for (int j = 0; j < n; j++) {
      int last = -1;
      for (int i : fr[j].reads) {
        const Read &r = seen_.reads[i];
        if (r.btnp && r.value && r.console != last) shown.push_back({j, last = r.console});
      }
    }
    const std::vector<Due> due = dues(presses_, c_);
    int press_frame = -1;  // the frame that showed the last press
    // A press queued behind one that a frame showed may show on the next.
    auto latest = [&](const Due &d) {
      int j = 0;
      while (j < n && fr[j].s <= d.hi) j++;
      if (!d.repeat) j = std::max(j, press_frame + 1);
      return std::min(j, n - 1);
    };
    auto fits = [&](const Due &d, size_t k) {
      return k < shown.size() && shown[k].console >= d.lo && shown[k].frame <= latest(d);
    };
    auto owes = [&](size_t i) { return !due[i].repeat || owed(due[i]); };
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

  // One state within a console frame.
  void one_state() {
    bool last_btn = false;
    int reported = 0;
    for (size_t j = 0; j < seen_.frames.size() && reported < 3; j++) {
      const Frame &fr = seen_.frames[j];
      const bool before = last_btn;
      bool btn_v = false, btnp_v = false, have_btn = false, have_btnp = false, mixed = false;
      for (int i : fr.reads) {
        const Read &r = seen_.reads[i];
        bool &have = r.btnp ? have_btnp : have_btn;
        bool &v = r.btnp ? btnp_v : btn_v;
        if (have && v != r.value) mixed = true;
        have = true;
        v = r.value;
        if (!r.btnp) last_btn = r.value;
      }
      if (!fr.together()) continue;
      std::string m;
      if (mixed) m = "two reads of one console frame disagree";
      else if (btnp_v && !btn_v) m = "btnp true where btn is not";
      else if (!before && btn_v && !btnp_v) m = "btn went down without btnp";
      if (m.empty()) continue;
      reported++;
      fail(m + " on " + describe(seen_, static_cast<int>(j)) + describe_range(seen_, static_cast<int>(j) - 2,
                                                                              static_cast<int>(j) + 1));
    }
  }

  // A tap begun and ended between two console frames: btn on one frame.
  void taps_once() {
    for (size_t i = 0; i < presses_.size(); i++) {
      const Press &p = presses_[i];
      const int j = shown_on.empty() ? -1 : shown_on[i];
      if (p.down != p.up || j < 0 || j + 1 >= static_cast<int>(seen_.frames.size())) continue;
      const Frame &a = seen_.frames[j], &b = seen_.frames[j + 1];
      if (!a.together() || !b.together()) continue;
      if (b.btn && !b.btnp)
        fail("a tap, " + p.what() + ", shows in btn on two frames:" + describe_range(seen_, j - 1, j + 2));
    }
  }

  // Whether read q of a frame that has read before it, at an earlier
  // console frame, or of a frame begun after console frame `at`, must show
  // what happened at `at`.
  bool must_show(const Read &r, int at) const {
    const Frame &fr = seen_.frames[seen_.frame_index.at(r.frame)];
    return fr.s >= at + 1 || (r.console >= at + 2 && fr.low < r.console);
  }

  // btn sees a press, and its release, in time: frame carts.
  void btn_in_time() {
    const std::vector<Read> &reads = seen_.reads;
    for (size_t i = 0; i < presses_.size(); i++) {
      const Press &p = presses_[i];
      const int next = i + 1 < presses_.size() ? presses_[i + 1].down : never;
      int first_true = -1;
      for (size_t q = 0; q < reads.size(); q++) {
        const Read &r = reads[q];
        if (r.btnp || r.console < p.down) continue;
        if (r.value) {
          first_true = static_cast<int>(q);
          break;
        }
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
          if (!reads[q].btnp && reads[q].value) shown_at = std::max(shown_at, reads[q].console);
      const int from = std::max(p.up, shown_at);
      for (size_t q = first_true + 1; q < reads.size(); q++) {
        const Read &r = reads[q];
        if (r.btnp || r.console < from) continue;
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

  // A cart polling btn and not btn.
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
      const long latest = std::max<long>(p.up + 2, d[i] + 1);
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
};

// ---------------------------------------------------------------------------
// The host

int console_base;

// CF(): the console frame now running, counted from the case's start.
int console_frame_api(lua_State *L) {
  lua_pushinteger(L, static_cast<lua_Integer>(app.frame_counter - console_base) * 65536);
  return 1;
}

// RB() and RP(): btn(4) or btnp(4) with the console frame of the read. One
// call, so that the budget's yield, which may come right after a read the
// read's cost ended the budget with, cannot fall between the two.
int read_with_console_frame(lua_State *L, const char *name) {
  lua_getglobal(L, name);
  lua_pushinteger(L, 4 * 65536);
  lua_call(L, 1, 1);
  return 1 + console_frame_api(L);
}
int rb_api(lua_State *L) { return read_with_console_frame(L, "btn"); }
int rp_api(lua_State *L) { return read_with_console_frame(L, "btnp"); }

class ButtonContract : public k3shelltest::SixtyHertzHost {
protected:
  // The console's clock stands still: the frame-rate control, which reads
  // it between two marks of a frame, never changes the rate (a frame that
  // spans console frames would have it halved, and the main loop would
  // call _update twice a turn), and the one-second backstop never gives a
  // slow frame up. The rate is the case's.
  void SetUp() override {
    SixtyHertzHost::SetUp();
    saved_time_ms_ = k3_console_hooks.frame_rate.time_ms;
    k3_console_hooks.frame_rate.time_ms = []() -> int64_t { return 0; };
  }
  void TearDown() override {
    k3_console_hooks.frame_rate.time_ms = saved_time_ms_;
    SixtyHertzHost::TearDown();
  }
  int64_t (*saved_time_ms_)() = nullptr;

  int console() const { return app.frame_counter - console_base; }

  void push_key(Key k, bool down) {
    const SDL_Scancode s = k == Key::Z ? SDL_SCANCODE_Z : k == Key::C ? SDL_SCANCODE_C : SDL_SCANCODE_P;
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = s;
    e.key.keysym.sym = k == Key::Z ? SDLK_z : k == Key::C ? SDLK_c : SDLK_p;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    // SDL's keyboard state follows the key as a real keyboard's events do.
    const_cast<Uint8 *>(SDL_GetKeyboardState(nullptr))[s] = down ? 1 : 0;
  }

  // What a stopped cart left: its thread's error, or a built-in's.
  static std::string stop_reason() {
    std::string why = kuvo3_error_string;
    if (L0 && lua_status(L0) > LUA_YIELD && lua_isstring(L0, -1)) why += std::string(" ") + lua_tostring(L0, -1);
    return why.empty() ? "no error" : why;
  }

  // Every key up and pumped, the cart stopped and the shell as a test
  // begins, for the next case.
  void end_case() {
    for (Key k : {Key::Z, Key::C, Key::P}) push_key(k, false);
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
    if (!k3shelltest::start_cart(c.code.c_str()) || !L0) {
      failures.push_back("the cart did not start");
      return failures;
    }
    console_base = app.frame_counter;
    lua_register(L0, "CF", console_frame_api);
    lua_register(L0, "RB", rb_api);
    lua_register(L0, "RP", rp_api);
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
        if (s.key != Key::P && app.pause_page != CAPP_PAUSE_CLOSED) {
          failures.push_back("the pause menu was still open when the input went on; closed by hand");
          app.pause_page = CAPP_PAUSE_CLOSED;
        }
        push_key(s.key, s.down);
        pushed.push_back({h, s.key, s.down, console()});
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

    // Presses of button 4 from its keys' events.
    std::vector<Press> presses;
    int held = 0;
    for (const Pushed &p : pushed) {
      if (p.key == Key::P) continue;
      if (p.down && held++ == 0) presses.push_back({p.console, never, p.host, 0, false});
      else if (p.down) presses.back().second_key = true;
      if (!p.down && --held == 0) {
        presses.back().up = p.console;
        presses.back().host_up = p.host;
      }
    }

    const Seen seen = collect();
    Checker check(c, presses, seen);
    if (polls(c.kind)) {
      if (c.poll_btnp) check.polled_btnp();
      else check.polled_btn();
    } else {
      if (seen.frames.size() < 20) check.fail("the cart read its buttons on " + std::to_string(seen.frames.size()) +
                                              " frames only");
      check.btnp_frames();
      check.one_state();
      check.taps_once();
      check.btn_in_time();
    }
    failures.insert(failures.end(), check.failures.begin(), check.failures.end());
    // A waiting cart's frame never ends: the menu opens within two console
    // frames. A frame of several console frames may keep it to its end, and
    // the next frame's.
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
    o << "seed " << c.seed << ": " << kind_name(c.kind) << ", "
      << (polls(c.kind) ? std::string(c.poll_btnp ? "polls btnp" : "polls btn")
                        : std::string("reads ") + reads_name(c.reads) + ", spans " + std::to_string(span(c.length)))
      << ", " << c.fps << " fps, repeats " << (c.repeats ? "on" : "off")
      << "\n  cart: " << c.code << "\n  input (host frame: key, console frame):";
    for (const Pushed &p : pushed)
      o << " " << p.host << ":" << key_name(p.key) << (p.down ? "v" : "^") << "@" << p.console;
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
    } else if (full) {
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
  constexpr unsigned seeds = 3 * kind_count;
#else
  constexpr unsigned seeds = 20 * kind_count;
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
    end_case();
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
