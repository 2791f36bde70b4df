// A console state with a memory cart and a draw target, and stand-ins for
// the parts above the memory map.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "cart/ccart.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "console/k3_random.h"
#include "console/k3_memory.h"
#include "console/k3_runtime_error.h"
#include "framework/raster/vusk_bitmap.h"
#include "hw/k3_gpio.h"

// SetUp rebuilds this record before each test. It counts calls to the glitch hook and holds the
// cart that the working_cart hook returns.
struct HookRecord {
  int glitches = 0;
  ccart *working = nullptr;
};

// The hook lambdas capture nothing and reach this record through this global. Being inline, it is
// one object shared by every file that includes the header.
inline HookRecord hook_record;

class MemoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Clearing pstate first stops state left by an earlier test from reaching this one.
    cstate_reset_all(&pstate);
    // The GPIO bytes live in memory, where the block tests snapshot them.
    gpio_hooks.memory = pstate.kuvo3_ram + KUVO3_ADDR_GPIO;
    kuvo3_error_string[0] = 0;
    hook_record = HookRecord{};
    k3_console_hooks.app = {};
    k3_console_hooks.app.activate_extpal_glitch = [] { hook_record.glitches++; };
    k3_console_hooks.app.working_cart = [] { return hook_record.working; };
    cart = vusk_create_kuvo3_cart();
    screen = vusk_create_bitmap(128, 128, 8);
    ASSERT_NE(cart, nullptr);
    ASSERT_NE(screen, nullptr);
    pstate.memory_cart = cart;
    pstate.resources.draw_target = screen;
    // Both seed words are saved because pokes to 0x5f44-0x5f4b overwrite the generator state, and
    // TearDown restores them.
    saved_high = get_rand_seed(0);
    saved_low = get_rand_seed(1);
  }
  void TearDown() override {
    set_rand_seed(0, saved_high);
    set_rand_seed(1, saved_low);
    // These pointers are nulled before the cart and bitmap are destroyed, so pstate never holds a
    // freed object.
    pstate.memory_cart = nullptr;
    pstate.resources.draw_target = nullptr;
    k3_console_hooks.app = {};
    vusk_destroy_bitmap(screen);
    vusk_destroy_kuvo3_cart(cart);
    cstate_reset_all(&pstate);
  }
  void poke(int32_t a, int v) { kuvo3_poke(&pstate, cart, a, v); }
  int peek(int32_t a) { return kuvo3_peek(&pstate, cart, a); }
  // Writes a little-endian 16-bit value, low byte first; for example, 0x0180 writes 0x80 to a and
  // then 0x01 to a + 1.
  void poke2(int32_t a, int v) {
    poke(a, v & 0xff);
    poke(a + 1, (v >> 8) & 0xff);
  }

  ccart *cart = nullptr;
  cbitmap *screen = nullptr;
  uint32_t saved_high = 0, saved_low = 0;
};
