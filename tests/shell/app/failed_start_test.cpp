// A cart that does not compile, however it was started, stops the console
// with its report on the screen: the error line with its tab, the source
// line and the message, over the stopped bar. The press that started it
// does not end the player; a press made after the report is shown does.
// What is checked is the presented frame: the update hook, then the draw
// hook, then the back page as the window would show it.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_program.h"
#include "console/exec/k3_run_chain.h"
#include "console/k3_console_hooks.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_main.h"
#include "framework/input/vusk_keys.h"
#include "framework/platform/vusk_screen.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_font.h"
#include "lang/lua.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/menu/k3_pause_menu.h"
#include "tests/shell/app/shell_fixture.h"
#include "tests/support/test_files.h"

namespace {

using k3shelltest::update_after;

// Line 6 of its code does not compile.
const char *const broken_code =
    "-- snake\n"
    "x=0\n"
    "function _init() end\n"
    "function _draw() cls() end\n"
    "function _update()\n"
    " if x == then x=1 end\n"
    "end\n";

const struct {
  const char *text;
  int colour;
} report[3] = {
    {"syntax error line 6 (tab 0)", 14},
    {" if x == then x=1 end", 7},
    {"unexpected symbol near 'then'", 6},
};

constexpr int HOST_MS = 16;  // a 60 Hz host

// The 128 pixels of rows y..y+5 hold exactly this one line of console text
// (the console clears a text line's whole width before writing it).
bool line_at(const cbitmap *page, int y, const char *text, int colour) {
  cbitmap *line = vusk_create_bitmap(128, 6, 8);
  vusk_clear_bitmap(line);
  vusk_draw_text_ex(line, text, pstate.resources.font, 0, 0, VUSK_TEXT_ONE_COLOUR, colour);
  bool same = true;
  for (int r = 0; r < 6 && same; r++) same = memcmp(page->rows[y + r], line->rows[r], 128) == 0;
  vusk_destroy_bitmap(line);
  return same;
}

// The first row of the three report lines on the presented screen, or -1.
int report_row(const cbitmap *page) {
  for (int y = 0; y + 18 <= 120; y++) {
    bool all = true;
    for (int i = 0; i < 3 && all; i++) all = line_at(page, y + 6 * i, report[i].text, report[i].colour);
    if (all) return y;
  }
  return -1;
}

// Rows 120-127: a black line over the light-grey bar and its words.
bool stopped_bar_shown(const cbitmap *page) {
  cbitmap *bar = vusk_create_bitmap(128, 8, 8);
  vusk_clear_bitmap(bar);
  vusk_rectfill(bar, 0, 1, 127, 7, 6);
  vusk_draw_text_ex(bar, " stopped. press button to exit", pstate.resources.font, 1, 2, VUSK_TEXT_ONE_COLOUR, 1);
  bool same = true;
  for (int r = 0; r < 8 && same; r++) same = memcmp(page->rows[120 + r], bar->rows[r], 128) == 0;
  vusk_destroy_bitmap(bar);
  return same;
}

class FailedStart : public k3shelltest::ShellTest {
public:
  void SetUp() override {
    ShellTest::SetUp();
    saved_root = pstate.paths.carts_root;
    k3test::write_file(root.file("snake.k3"),
                       std::string("kuvo-3 cartridge // https://kuvo3.example/\nversion 19\n__lua__\n") + broken_code);
    snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s/", root.path().c_str());
  }
  void TearDown() override {
    end_case();
    snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s", saved_root.c_str());
    ShellTest::TearDown();
  }

  // Each case starts from the head cart's start, as the boot leaves it.
  void begin_case() {
    k3shelltest::reset_shell();
    // A message or hover text another test left would cover the stopped bar.
    app.message[0] = app.message_hover[0] = 0;
    app.message_start = app.message_end = 0;
    reset_run_chain();
    boot_embedded_cart();
  }
  void end_case() {
    k3shelltest::set_key(VUSK_SC_Z, 0);
    app.pause_page = 0;
    app.run = saved_run;
    app.cart_loaded = saved_loaded;
    pstate.run.reset_glitch = 0;
    if (pstate.run.run_mode == 1) suspend_program(0);
    reset_run_chain();
    k3shelltest::reset_shell();
  }

  // The head cart's first frames, or code of our own run as the working cart.
  void run_head_cart() {
    for (int i = 0; i < 40; i++) update_after(HOST_MS);
    ASSERT_EQ(pstate.run.run_mode, 1);
    ASSERT_NE(strstr(k3_working_cart()->code, "star harvest"), nullptr);
  }
  void run_code(const char *code) {
    update_after(0);  // the head cart's start, replaced at once
    set_working_code(code);
    pstate.run.pending_action = 1;
    // Its first frames, with nothing held: the start's block on the buttons
    // lifts.
    for (int i = 0; i < 4; i++) update_after(HOST_MS);
    ASSERT_EQ(pstate.run.run_mode, 1);
  }
  void set_working_code(const char *code) {
    snprintf(k3_working_cart()->code, CCART_CODE_SIZE, "%s", code);
    split_code_to_tabs();
  }
  // Down on the head cart's menu, from its first entry to snake.
  void choose_snake() {
    k3shelltest::set_key(VUSK_SC_DOWN, 1);
    for (int i = 0; i < 3; i++) update_after(HOST_MS);
    k3shelltest::set_key(VUSK_SC_DOWN, 0);
    for (int i = 0; i < 3; i++) update_after(HOST_MS);
    lua_getglobal(L0, "sel");
    ASSERT_EQ(lua_tointeger(L0, -1), 2);
    lua_pop(L0, 1);
  }

  k3test::TempDir root;
  std::string saved_root;
  int saved_run = app.run, saved_loaded = app.cart_loaded;
};

struct StartCase {
  const char *name;
  std::function<void(FailedStart &)> set_up;  // leaves the start to come in the next updates
  int z_updates;                              // updates with Z (player 0's O button) held from the start
  int host_ms;                                // from then on
};

TEST_F(FailedStart, ReportAndStoppedBarShowAndOnlyALaterPressEnds) {
  const StartCase cases[] = {
      {"the head cart's menu, Z held 48 ms",
       [](FailedStart &t) {
         t.run_head_cart();
         t.choose_snake();
       },
       3, 17},
      {"the head cart's menu, Z held 128 ms",
       [](FailedStart &t) {
         t.run_head_cart();
         t.choose_snake();
       },
       8, 17},
      {"load() with no button held",
       [](FailedStart &t) {
         t.run_code(
             "function _update() n=(n or 0)+1 if n==10 then load('snake.k3') end end "
             "function _draw() rectfill(0,0,127,127,12) end");
       },
       0, HOST_MS},
      {"run() after clip, cursor and a screen palette",
       [](FailedStart &t) {
         t.run_code(
             "function _update() n=(n or 0)+1 if n==10 then clip(0,0,9,9) cursor(90,40) "
             "pal(6,12,1) pal(14,2,1) pal(7,8,1) run() end end "
             "function _draw() rectfill(0,0,127,127,12) end");
         t.set_working_code(broken_code);  // changed under the running program
       },
       0, HOST_MS},
      {"the pause menu's reset cart, Z held",
       [](FailedStart &t) {
         t.run_code("function _update() end function _draw() rectfill(0,0,127,127,12) end");
         t.set_working_code(broken_code);
         app.pause_page = CAPP_PAUSE_MAIN;
         build_paused_menu();
         app.pause_selection = 2;  // continue, options, reset cart
         ASSERT_STREQ(paused_menu_item[2].label, "reset cart");
       },
       30, HOST_MS},
      {"-run from the command line with no head cart, Z held in the boot",
       [](FailedStart &t) {
         update_after(0);
         t.set_working_code(broken_code);
         pstate.run.cart_running = 0;
         pstate.run.run_mode = 2;
         pstate.counters.boot_frame = 78;
         app.cart_loaded = 1;
         app.run = 1;
         for (int i = 0; i < 4; i++) update_after(HOST_MS);  // nothing held yet
         ASSERT_EQ(pstate.run.run_mode, 2);
       },
       20, HOST_MS},
  };
  for (const StartCase &c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    c.set_up(*this);
    if (HasFatalFailure()) return;

    // Until the start fails, with Z held for the case's first updates. From
    // no frame owed, a 17 ms host runs the head cart's frame that takes the
    // press at once, and the update that starts the new cart runs no console
    // frame of its own (the stopped console runs at 30): the stopped
    // console's check then sees the buttons as the old cart's frame left them.
    int updates = 0;
    k3_exec_shell.frame_debt = 0;
    k3shelltest::set_key(VUSK_SC_Z, c.z_updates > 0);
    while (updates < 90 && !(pstate.run.run_mode == 0 && !pstate.run.pending_action)) {
      update_after(c.host_ms);
      if (++updates == c.z_updates) k3shelltest::set_key(VUSK_SC_Z, 0);
    }
    ASSERT_EQ(pstate.run.run_mode, 0);
    EXPECT_EQ(vusk_quit, 0) << "the press that started the cart ended the player";
    EXPECT_EQ(vusk_state.skip_frame, 0) << "the report waits for a later host frame";
    vusk_main_draw();
    EXPECT_GE(report_row(vusk_back_page), 0) << "no report on the screen";
    EXPECT_TRUE(stopped_bar_shown(vusk_back_page));

    // Z held on, then let go: the player stays with its report.
    for (int i = 0; i < 12; i++) {
      if (++updates == c.z_updates) k3shelltest::set_key(VUSK_SC_Z, 0);
      update_after(HOST_MS);
    }
    k3shelltest::set_key(VUSK_SC_Z, 0);
    for (int i = 0; i < 3; i++) update_after(HOST_MS);
    EXPECT_EQ(vusk_quit, 0);
    if (!vusk_state.skip_frame) vusk_main_draw();
    EXPECT_GE(report_row(vusk_back_page), 0);
    EXPECT_TRUE(stopped_bar_shown(vusk_back_page));

    // A new press ends it.
    k3shelltest::set_key(VUSK_SC_Z, 1);
    for (int i = 0; i < 6 && !vusk_quit; i++) update_after(HOST_MS);
    EXPECT_EQ(vusk_quit, 1) << "a press on the stopped screen ends the player";
    end_case();
  }
}

}  // namespace
