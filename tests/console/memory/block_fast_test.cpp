// The block operations against their byte-by-byte reference: random worlds,
// random ranges (many of them overlapping, wrapping or straddling range
// edges), each run both ways from the same start and compared owner by
// owner.
#include <random>
#include <string>
#include <vector>

#include "memory_fixture.h"

namespace {

// Fills in place: the comparisons run thousands of times and reallocating
// every buffer makes the allocator hand memory back and forth.
void bitmap_bytes(const cbitmap *b, std::vector<unsigned char> &out) {
  // The layout is the pixels row by row, width bytes each, then the four clip values cut to one
  // byte each. A null bitmap leaves the vector empty, so two null bitmaps compare equal.
  out.clear();
  if (!b) return;
  for (int y = 0; y < b->height; y++) out.insert(out.end(), b->rows[y], b->rows[y] + b->width);
  out.push_back(static_cast<unsigned char>(b->clip_x0));
  out.push_back(static_cast<unsigned char>(b->clip_y0));
  out.push_back(static_cast<unsigned char>(b->clip_x1));
  out.push_back(static_cast<unsigned char>(b->clip_y1));
}

// Reads back exactly the layout bitmap_bytes writes, so in must have been captured from a bitmap
// of the same size. A null bitmap is left alone.
void set_bitmap_bytes(cbitmap *b, const std::vector<unsigned char> &in) {
  if (!b) return;
  size_t k = 0;
  for (int y = 0; y < b->height; y++)
    for (int x = 0; x < b->width; x++) b->rows[y][x] = in[k++];
  b->clip_x0 = in[k++];
  b->clip_y0 = in[k++];
  b->clip_x1 = in[k++];
  b->clip_y1 = in[k++];
}

// Copies the object's bytes. assign reuses the vector's capacity, like bitmap_bytes.
template <typename T>
void raw(const T &v, std::vector<unsigned char> &out) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(&v);
  out.assign(p, p + sizeof(T));
}

template <typename T>
void set_raw(T &v, const std::vector<unsigned char> &in) {
  // in must hold at least sizeof(T) bytes, as raw leaves it.
  std::memcpy(&v, in.data(), sizeof(T));
}

// Everything a poke can reach.
struct World {
  // Flat byte copies of cart records and console state, compared whole.
  std::vector<unsigned char> ram, sprites, map, screen, sfx, patterns, pattern_flags, flags, cdata, draw, buttons;
  int32_t cdata_changed, audio[4], pending_action, disk_counter, disk_counter_2, glitches;
  uint32_t seeds[2];
  std::string error, partial;

  // Defaulted equality compares every member, so one differing byte anywhere fails; differential
  // then names the differing parts.
  bool operator==(const World &) const = default;
};

class BlockFastTest : public MemoryTest {
protected:
  // Reads every part of World from the live cart, screen and console state. The audio settings are
  // atomics and are read with load.
  void capture(World &w) {
    w.ram.assign(pstate.kuvo3_ram, pstate.kuvo3_ram + KUVO3_RAM_SIZE);
    bitmap_bytes(cart->sprites, w.sprites);
    bitmap_bytes(cart->map, w.map);
    bitmap_bytes(screen, w.screen);
    raw(cart->sfx, w.sfx);
    raw(cart->patterns, w.patterns);
    raw(cart->pattern_flags, w.pattern_flags);
    raw(cart->sprite_flags, w.flags);
    raw(pstate.cart_data.cdata, w.cdata);
    raw(pstate.draw.ds, w.draw);
    raw(pstate.buttons, w.buttons);
    w.cdata_changed = pstate.cart_data.cdata_changed;
    w.audio[0] = pstate.audio.half_speed.load();
    w.audio[1] = pstate.audio.reverb.load();
    w.audio[2] = pstate.audio.distortion.load();
    w.audio[3] = pstate.audio.low_pass.load();
    w.pending_action = pstate.run.pending_action;
    w.disk_counter = pstate.run.disk_counter;
    w.disk_counter_2 = pstate.run.disk_counter_2;
    w.glitches = hook_record.glitches;
    // Seeds are read through get_rand_seed, the same path restore writes them back by.
    w.seeds[0] = get_rand_seed(0);
    w.seeds[1] = get_rand_seed(1);
    w.error = kuvo3_error_string;
    w.partial = pstate.paths.last_partial_name;
  }

  // Writes back each part that capture read, so the bytewise run starts from exactly the state the
  // fast run started from. Leaving one out would let the fast run's result leak into the
  // reference.
  void restore(const World &w) {
    std::memcpy(pstate.kuvo3_ram, w.ram.data(), KUVO3_RAM_SIZE);
    set_bitmap_bytes(cart->sprites, w.sprites);
    set_bitmap_bytes(cart->map, w.map);
    set_bitmap_bytes(screen, w.screen);
    set_raw(cart->sfx, w.sfx);
    set_raw(cart->patterns, w.patterns);
    set_raw(cart->pattern_flags, w.pattern_flags);
    set_raw(cart->sprite_flags, w.flags);
    set_raw(pstate.cart_data.cdata, w.cdata);
    set_raw(pstate.draw.ds, w.draw);
    set_raw(pstate.buttons, w.buttons);
    pstate.cart_data.cdata_changed = w.cdata_changed;
    pstate.audio.half_speed.store(w.audio[0]);
    pstate.audio.reverb.store(w.audio[1]);
    pstate.audio.distortion.store(w.audio[2]);
    pstate.audio.low_pass.store(w.audio[3]);
    pstate.run.pending_action = w.pending_action;
    pstate.run.disk_counter = w.disk_counter;
    pstate.run.disk_counter_2 = w.disk_counter_2;
    hook_record.glitches = w.glitches;
    set_rand_seed(0, w.seeds[0]);
    set_rand_seed(1, w.seeds[1]);
    // The strings were captured from these same buffers, so they fit.
    std::strcpy(kuvo3_error_string, w.error.c_str());
    std::strcpy(pstate.paths.last_partial_name, w.partial.c_str());
  }

  // Random contents everywhere, pixels and records beyond their usual
  // ranges included, so that masking differences show.
  void randomize(ccart *c, bool with_state) {
    // byte gives 0-255. word gives -100 to 499 (rng() % 600 - 100), beyond what most record fields
    // hold.
    auto byte = [&] { return static_cast<unsigned char>(rng() & 0xff); };
    auto word = [&] { return static_cast<int>(rng() % 600) - 100; };
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) c->sprites->rows[y][x] = (rng() & 7) ? byte() & 15 : byte();
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 128; x++) c->map->rows[y][x] = byte();
    for (int &f : c->sprite_flags) f = word();
    for (auto &p : c->patterns)
      for (int &v : p) v = word();
    for (int &f : c->pattern_flags) f = word();
    for (csfx &s : c->sfx) {
      s.editor_mode = word();
      s.speed = word();
      s.loop_start = word();
      s.loop_end = word();
      for (csfx_note &n : s.notes) {
        n.pitch = word();
        n.waveform = word();
        n.volume = word();
        n.effect = word();
        n.instrument = word();
      }
    }
    // Without state only the cart object is filled; this serves working carts and stateless runs.
    if (!with_state) return;
    for (unsigned char &b : pstate.kuvo3_ram) b = byte();
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) screen->rows[y][x] = (rng() & 7) ? byte() & 15 : byte();
    for (int32_t &w : pstate.cart_data.cdata) w = static_cast<int32_t>(rng());
    // Cart-data words that equal what a copy writes show whether the
    // changed flag is set only on a real change.
    for (int i = 0; i < 8; i++) pstate.cart_data.cdata[i] = 0;
    // The flag starts clear, so any later set comes from the operation under test.
    pstate.cart_data.cdata_changed = 0;
    // The 0x5f00-0x5f7f bytes go through kuvo3_poke rather than straight into RAM, so whatever the
    // console does on writes there happens during setup.
    for (int i = 0; i < 0x80; i++) kuvo3_poke(&pstate, cart, 0x5f00 + i, byte());
  }

  // One address in three is uniform over 0-0xffff. The rest fall within -80 to +79 of a range
  // edge, wrapped to 16 bits, so edge 0 with -80 gives 0xffb0.
  uint32_t pick_address() {
    static const uint32_t edges[] = {0x0000, 0x1000, 0x2000, 0x3000, 0x3100, 0x3200, 0x4300, 0x5e00,
                                     0x5f00, 0x5f35, 0x5f80, 0x6000, 0x7000, 0x8000, 0xffff, 0xff00};
    switch (rng() % 3) {
      case 0: return static_cast<uint32_t>(rng() & 0xffff);
      default: return (edges[rng() % std::size(edges)] + static_cast<uint32_t>(rng() % 160) - 80) & 0xffff;
    }
  }

  // Lengths are in turn tiny, short, up to 0x2100 or up to 0x8000. The last branch spans -0x20 to
  // 0x801f, so some lengths are negative or 0x8000 and more.
  int32_t pick_length() {
    switch (rng() % 6) {
      case 0: return static_cast<int32_t>(rng() % 8);
      case 1:
      case 2: return static_cast<int32_t>(rng() % 300);
      case 3: return static_cast<int32_t>(rng() % 0x2100);
      case 4: return static_cast<int32_t>(rng() % 0x8000);
      default: return static_cast<int32_t>(rng() % 0x8040) - 0x20;  // refused lengths too
    }
  }

  // Addresses as a cart passes them: sometimes outside 0-0xffff.
  int32_t as_argument(uint32_t a) {
    // One address in eight is moved by 0x10000 either way, so 0x0010 becomes 0x10010 or -0xfff0,
    // and both versions meet arguments outside 16 bits.
    if (rng() % 8 == 0) return static_cast<int32_t>(a) + ((rng() & 1) ? 0x10000 : -0x10000);
    return static_cast<int32_t>(a);
  }

  // The draw target, upper memory and the reset glitch as a case found them.
  void pick_settings() {
    // The screen is the target in four cases out of six; the sprite sheet and no target get one
    // each.
    switch (rng() % 6) {
      case 0: pstate.resources.draw_target = cart->sprites; break;
      case 1: pstate.resources.draw_target = nullptr; break;
      default: pstate.resources.draw_target = screen; break;
    }
    // The upper-memory byte is 1 two times in three. Otherwise it is 0, 1 or 2, so a value other
    // than 0 and 1 gets tried too.
    pstate.kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] = (rng() % 3) ? 1 : static_cast<unsigned char>(rng() % 3);
    pstate.run.reset_glitch = (rng() % 6 == 0) ? 2 : 0;
    // Cleared so any pending action or error after the run comes from this case alone.
    pstate.run.pending_action = 0;
    kuvo3_error_string[0] = 0;
    // One case in four has a partial name, so the reload's busy-indication path runs.
    if (rng() % 4 == 0) std::strcpy(pstate.paths.last_partial_name, "part.k3");
    pstate.run.disk_counter_2 = static_cast<int32_t>(rng() % 40) - 5;
  }

  using Op = void (*)(cstate *, ccart *, int32_t, int32_t, int32_t);

  // Runs fast and bytewise from one start and compares the results.
  void differential(const char *name, Op fast, Op bytewise, cstate *state, int32_t dest, int32_t arg, int32_t n) {
    // The order matters: capture start, run fast, capture, restore start, run bytewise, capture.
    // The world is left as the bytewise run made it, so the next call starts from there. capture
    // reads pstate even when state is null, so the two runs' effects on the global state are
    // compared too.
    capture(start);
    fast(state, cart, dest, arg, n);
    capture(got);
    restore(start);
    bytewise(state, cart, dest, arg, n);
    capture(want);
    // One ASSERT covers the whole World; the tags list which parts differ.
    ASSERT_TRUE(got == want) << name << " dest " << dest << " arg " << arg << " n " << n << " target "
                             << (pstate.resources.draw_target == screen ? "screen" : "other") << " upper "
                             << int(pstate.kuvo3_ram[KUVO3_ADDR_UPPER_OPEN]) << " glitch " << pstate.run.reset_glitch
                             << (got.ram != want.ram ? " [ram]" : "")
                             << (got.sprites != want.sprites ? " [sprites]" : "")
                             << (got.map != want.map ? " [map]" : "") << (got.screen != want.screen ? " [screen]" : "")
                             << (got.flags != want.flags ? " [flags]" : "") << (got.sfx != want.sfx ? " [sfx]" : "")
                             << (got.draw != want.draw ? " [draw]" : "") << (got.cdata != want.cdata ? " [cdata]" : "")
                             << (got.cdata_changed != want.cdata_changed ? " [changed]" : "");
  }

  // A fixed seed makes a failing round repeat. Every helper draws from this one generator, so
  // adding a draw shifts every later case.
  std::mt19937 rng{12345};
  // Kept as members and refilled each round, so their buffers keep their capacity.
  World start, got, want;
};

TEST_F(BlockFastTest, MemcpyMatchesBytewise) {
  for (int round = 0; round < 3000; round++) {
    // The world is refilled every 50 rounds. In between, each round starts from the last bytewise
    // result.
    if (round % 50 == 0) randomize(cart, true);
    pick_settings();
    uint32_t d = pick_address();
    // Half the cases overlap: the source a short way before or after.
    uint32_t s = (rng() & 1) ? pick_address() : (d + static_cast<uint32_t>(rng() % 129) - 64) & 0xffff;
    differential("memcpy", kuvo3_memcpy, kuvo3_memcpy_bytewise, &pstate, as_argument(d), as_argument(s), pick_length());
    // differential's ASSERT ends only that call, so this check stops the loop at the first
    // mismatch.
    if (HasFatalFailure()) return;
  }
}

TEST_F(BlockFastTest, MemsetMatchesBytewise) {
  for (int round = 0; round < 2000; round++) {
    if (round % 50 == 0) randomize(cart, true);
    pick_settings();
    // The fill value is a full random 32-bit word, not only a byte.
    differential("memset", kuvo3_memset, kuvo3_memset_bytewise, &pstate, as_argument(pick_address()),
                 static_cast<int32_t>(rng()), pick_length());
    if (HasFatalFailure()) return;
  }
}

TEST_F(BlockFastTest, ReloadMatchesBytewise) {
  // A second cart serves as the working cart that reload reads from; it is destroyed at the end.
  ccart *working = vusk_create_kuvo3_cart();
  ASSERT_NE(working, nullptr);
  for (int round = 0; round < 2000; round++) {
    if (round % 50 == 0) {
      randomize(cart, true);
      // The working cart gets cart records only.
      randomize(working, false);
    }
    pick_settings();
    // Reloading from the memory cart itself reads what the copy has just
    // written when the ranges overlap.
    hook_record.working = (rng() % 3 == 0) ? cart : working;
    uint32_t d = pick_address();
    uint32_t s = (rng() & 1) ? pick_address() : (d + static_cast<uint32_t>(rng() % 129) - 64) & 0xffff;
    differential("reload", kuvo3_reload, kuvo3_reload_bytewise, &pstate, as_argument(d), as_argument(s), pick_length());
    // break rather than return, so the hook is cleared and the working cart destroyed after a
    // failure too.
    if (HasFatalFailure()) break;
  }
  // Cleared before the cart is destroyed, so the hook never names a freed cart.
  hook_record.working = nullptr;
  vusk_destroy_kuvo3_cart(working);
}

// pick_settings is not called here: with a null state only the cart is handed to the operation.
// The operation under test changes with the round number.
TEST_F(BlockFastTest, WithoutStateMatchesBytewise) {
  ccart *working = vusk_create_kuvo3_cart();
  ASSERT_NE(working, nullptr);
  randomize(working, false);
  hook_record.working = working;
  for (int round = 0; round < 1500; round++) {
    if (round % 50 == 0) randomize(cart, false);
    uint32_t d = pick_address();
    uint32_t s = (rng() & 1) ? pick_address() : (d + static_cast<uint32_t>(rng() % 129) - 64) & 0xffff;
    int32_t n = pick_length();
    switch (round % 3) {
      case 0:
        differential("memcpy", kuvo3_memcpy, kuvo3_memcpy_bytewise, nullptr, as_argument(d), as_argument(s), n);
        break;
      case 1:
        differential("memset", kuvo3_memset, kuvo3_memset_bytewise, nullptr, as_argument(d),
                     static_cast<int32_t>(rng()), n);
        break;
      default:
        differential("reload", kuvo3_reload, kuvo3_reload_bytewise, nullptr, as_argument(d), as_argument(s), n);
        break;
    }
    if (HasFatalFailure()) break;
  }
  hook_record.working = nullptr;
  vusk_destroy_kuvo3_cart(working);
}

// Cases the random walk may miss: the whole screen from RAM and onto
// itself, the draw target being the sprite sheet, the wrap.
TEST_F(BlockFastTest, ChosenCasesMatchBytewise) {
  // Upper memory is open, so ranges reaching 0x8000 and above are read and written.
  randomize(cart, true);
  pstate.kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] = 1;
  struct Case {
    int32_t dest, src, n;
  } cases[] = {
      {0x6000, 0x4300, 0x2000}, {0x6040, 0x6000, 0x1fc0}, {0x6000, 0x6040, 0x1fc0}, {0x6000, 0x0000, 0x2000},
      {0x0000, 0x6000, 0x2000}, {0x0010, 0x6000, 0x2000}, {0x6000, 0x0010, 0x2000}, {0x1000, 0x2000, 0x1000},
      {0x2000, 0x1000, 0x1000}, {0xfff0, 0x0000, 0x100},  {0x0000, 0xfff0, 0x100},  {0xfff8, 0xfff0, 0x20},
      {0xfff0, 0xfff8, 0x20},   {0x3000, 0x3001, 0xff},   {0x3001, 0x3000, 0xff},   {0x8000, 0x4300, 0x7fff},
  };
  cbitmap *targets[] = {screen, cart->sprites};
  // Each case runs with the screen as the draw target and then with the sprite sheet. Each
  // differential starts from the previous one's bytewise result.
  for (cbitmap *target : targets) {
    pstate.resources.draw_target = target;
    for (const Case &k : cases) {
      differential("memcpy", kuvo3_memcpy, kuvo3_memcpy_bytewise, &pstate, k.dest, k.src, k.n);
      // Reloads from the memory cart itself, then goes back to no working cart for the memset.
      hook_record.working = cart;
      differential("reload", kuvo3_reload, kuvo3_reload_bytewise, &pstate, k.dest, k.src, k.n);
      hook_record.working = nullptr;
      // Here src doubles as the fill value.
      differential("memset", kuvo3_memset, kuvo3_memset_bytewise, &pstate, k.dest, k.src, k.n);
    }
  }
}

}  // namespace

namespace {

// A copy that pokes 0x5f35 on its way opens (or closes) upper memory for
// the rest of the same copy, on both the source and the destination side.
TEST_F(BlockFastTest, UpperMemoryOpenedMidCopyCountsForTheRest) {
  // Runs once opening upper memory and once closing it, each time starting from the opposite
  // state.
  randomize(cart, true);
  pstate.resources.draw_target = screen;
  for (int open_to : {1, 0}) {
    pstate.kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] = static_cast<unsigned char>(1 - open_to);
    // Source byte for 0x5f35 is the screen byte 0x7ff5.
    kuvo3_poke(&pstate, cart, 0x7ff5, open_to);
    // Known bytes in upper RAM, written directly so the open state does not matter.
    for (int i = 0; i < 0x40; i++) pstate.kuvo3_ram[0x8000 + i] = static_cast<unsigned char>(0x90 + i);
    // Upwards: 0x5f35 is written before the source reaches 0x8000.
    differential("memcpy", kuvo3_memcpy, kuvo3_memcpy_bytewise, &pstate, 0x5f30, 0x7ff0, 0x40);
    EXPECT_EQ(pstate.kuvo3_ram[KUVO3_ADDR_UPPER_OPEN], open_to);
    // The last destination byte, 0x5f6f, takes source 0x7ff0 + 0x3f = 0x802f, which was filled
    // with 0x90 + 0x2f above. When closed, the read gives 0 instead.
    EXPECT_EQ(pstate.kuvo3_ram[0x5f30 + 0x3f], open_to ? 0x90 + 0x2f : 0);
    // Destination side: a memset across 0x5f35 into upper memory.
    pstate.kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] = static_cast<unsigned char>(1 - open_to);
    // Cleared so the expectation below sees only this memset.
    pstate.run.pending_action = 0;
    // 0x2100 bytes from 0x5f35 run to 0x8034. The first byte written is 0x5f35 itself, set to
    // open_to.
    differential("memset", kuvo3_memset, kuvo3_memset_bytewise, &pstate, 0x5f35, open_to, 0x2100);
    // When opened, 0x8010 takes the fill value 1. When closed, it keeps the 0x90 + 0x10 written
    // above, and the memset leaves pending action 4.
    EXPECT_EQ(pstate.kuvo3_ram[0x8010], open_to ? 1 : 0x90 + 0x10);
    EXPECT_EQ(pstate.run.pending_action, open_to ? 0 : 4);
  }
}

}  // namespace
