// Console text on the draw target: line placement, long lines, scrolling
// and its charge, and standard output in headless exec mode.
#include <climits>

#include "console/bindings/k3_binding_args.h"
#include "console/draw/k3_draw.h"
#include "exec_fixture.h"
#include "framework/raster/vusk_draw.h"

namespace exec_test {
namespace {

class ConsoleText : public ExecTest {
protected:
  void SetUp() override {
    ExecTest::SetUp();
    pstate.resources.exec_mode = 0;
  }
  // Rows of the target holding any pixel of colour c.
  std::vector<int> rows_with(int c) {
    std::vector<int> rows;
    for (int y = 0; y < 128; y++) {
      for (int x = 0; x < 128; x++) {
        if (static_cast<int>(vusk_getpixel(target, x, y)) == c) {
          rows.push_back(y);
          break;
        }
      }
    }
    return rows;
  }
};

TEST_F(ConsoleText, LinesGoDownSixPixels) {
  kuvo_print_col("HELLO", 7);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 6);
  std::vector<int> rows = rows_with(7);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 0);
  EXPECT_LE(rows.back(), 5);
  kuvo_print("WORLD");
  EXPECT_EQ(pstate.draw.ds.cursor_y, 12);
  rows = rows_with(6);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 6);
  EXPECT_LE(rows.back(), 11);
}

// The line's rectangle is cleared first: text over old pixels leaves none
// of them in its rows.
TEST_F(ConsoleText, LineIsClearedBeforeDrawing) {
  vusk_rectfill(target, 0, 0, 127, 127, 3);
  pstate.draw.ds.cursor_y = 60;
  kuvo_print_col("X", 7);
  for (int y = 60; y < 66; y++)
    for (int x = 0; x < 128; x++) EXPECT_NE(static_cast<int>(vusk_getpixel(target, x, y)), 3) << x << "," << y;
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 0, 59)), 3);
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 0, 66)), 3);
}

// 33 characters take two lines; the cursor ends below both.
TEST_F(ConsoleText, LongTextTakesExtraLines) {
  vusk_rectfill(target, 0, 0, 127, 127, 3);
  pstate.draw.ds.cursor_y = 30;
  kuvo_print_col(std::string(33, 'A').c_str(), 7);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 42);
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 127, 41)), 0) << "both lines cleared";
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 127, 42)), 3);
  std::vector<int> rows = rows_with(7);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 30);
  EXPECT_GE(rows.back(), 36) << "the 33rd character wraps to the second line";
}

TEST_F(ConsoleText, ScrollsAtTheBottomAndChargesForIt) {
  reset_lua_machine();
  pstate.draw.ds.cursor_y = 120;
  vusk_putpixel(target, 5, 10, 9);
  vusk_putpixel(target, 5, 3, 9);
  kuvo_print_col("BOTTOM", 7);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 120) << "the cursor stays on the last line";
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 5, 4)), 9) << "everything moved up 6";
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 5, 10)), 0);
  std::vector<int> rows = rows_with(7);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 114);
  EXPECT_LE(rows.back(), 119);
  for (int y = 122; y < 128; y++) EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 0, y)), 0);
  EXPECT_EQ(pstate.counters.cpu_frame, 0x10000);

  // Past the bottom each printed line scrolls once.
  for (int i = 0; i < 30; i++) kuvo_print_col("LINE", 7);
  EXPECT_EQ(pstate.counters.cpu_frame, 31 * 0x10000);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 120);
}

// What a scroll can change or a charge can reach: the pixels, the cursor,
// every CPU counter (stat(1) reads them) and the language core's hook count.
struct console_snapshot {
  std::vector<unsigned char> pixels;
  int32_t cursor_y = 0;
  ChargeState charges;
  bool operator==(const console_snapshot &) const = default;
};

// A print of many lines, or a console text as long, leaves the target, the
// cursor and the counters as one scroll of the whole target for each line
// past the bottom does (the reference here: cursor_cr once a line), near a
// screen's worth of scrolls and far past it, under a clip and with counters
// that saturate; and the call scrolls the target about a screen's worth of
// times at most, however many lines it takes.
TEST_F(ConsoleText, ManyLinesScrollAsOneScrollALineDoes) {
  reset_lua_machine();
  ASSERT_NE(L0, nullptr);
  struct setup {
    const char *name;
    int cursor_y, camera_y;
    int clip_x0, clip_y0, clip_x1, clip_y1;
    int32_t remainder, since_yield, frame, api;
    bool soft_yield;  // a soft yield pending in the language core
  };
  const setup setups[] = {
      {"at the bottom", 120, 0, 0, 0, 128, 128, 0, 0, 0, 0, false},
      {"from the top, clipped", 0, 0, 3, 10, 120, 101, 5, 100, 100, 100, false},
      {"mid-screen, camera moved, counters near their ends", 60, 7, 0, 0, 128, 128, -700, INT32_MAX - 0x50000,
       INT32_MAX - 0x28000, INT32_MAX - 0x8000, true},
      {"at the bottom, remainder far below zero", 120, 0, 0, 0, 128, 128, -0x100000, 0, 0, 0, true},
      // Given back far below zero: the scrolls' sum passes INT32_MAX before
      // the counters do.
      {"at the bottom, counters far below zero", 120, 0, 0, 0, 128, 128, INT32_MIN + 5, INT32_MIN + 7, INT32_MIN + 9, 0,
       false},
  };
  // 40,000 lines: the scrolls' charges add up past INT32_MAX.
  const int line_counts[] = {1, 20, 21, 22, 23, 40, 300, 40000};
  cdrawstate &d = pstate.draw.ds;

  auto prepare = [&](const setup &s) {
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) target->rows[y][x] = static_cast<unsigned char>((x / 4 + y * 5) & 15);
    target->clip_x0 = s.clip_x0;
    target->clip_y0 = s.clip_y0;
    target->clip_x1 = s.clip_x1;
    target->clip_y1 = s.clip_y1;
    d.cursor_x = 0;
    d.cursor_y = s.cursor_y;
    d.camera_x = 0;
    d.camera_y = s.camera_y;
    d.write_mask = 15;
    d.pen = 7;
    for (int i = 0; i < 16; i++) d.draw_pal[i] = i;
    set_charge_state(s.remainder, s.since_yield, s.frame, s.api, s.soft_yield);
  };
  auto snapshot = [&] {
    console_snapshot r;
    for (int y = 0; y < 128; y++) r.pixels.insert(r.pixels.end(), target->rows[y], target->rows[y] + 128);
    r.cursor_y = d.cursor_y;
    r.charges = charge_state();
    return r;
  };

  // print(text): the text at the cursor, a line for every line it took,
  // 8 cycles a character and 2.
  auto print_reference = [&](const std::string &text) {
    const int line = d.cursor_y - d.camera_y;
    int last = kuvo3_draw_text_ex(target, text.c_str(), pstate.resources.font, d.cursor_x - d.camera_x, line, 1,
                                  getp_col(L0, 4));
    for (; last >= line; last -= K3_TEXT_LINE_HEIGHT) cursor_cr();
    spend_cpu(static_cast<int>(8 * text.size() + 2));
  };
  // A console text: room made line by line, the lines cleared and drawn,
  // then the next line.
  auto console_reference = [&](const std::string &text) {
    const int n = static_cast<int>(text.size());
    int lift = 0;
    if (n > K3_TEXT_COLUMNS) {
      for (int i = 0; i < (n - 1) / K3_TEXT_COLUMNS; i++) cursor_cr();
      lift = K3_TEXT_LINE_HEIGHT * ((n - 33) / K3_TEXT_COLUMNS + 1);
      d.cursor_y -= lift;
    }
    vusk_rectfill(target, 0, d.cursor_y, 127, d.cursor_y + K3_TEXT_LINE_HEIGHT * ((n - 1) / K3_TEXT_COLUMNS) + 5, 0);
    vusk_draw_text_ex(target, text.c_str(), pstate.resources.font, d.cursor_x, d.cursor_y,
                      VUSK_TEXT_ONE_COLOUR | VUSK_TEXT_WRAP, 7);
    d.cursor_y += lift;
    cursor_cr();
  };

  for (const setup &s : setups) {
    for (int lines : line_counts) {
      // The longest only where the counters start far below zero.
      if (lines > 300 && s.remainder > -0x100000) continue;
      for (bool text_first : {false, true}) {
        for (bool console : {false, true}) {
          SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(lines) + " lines" +
                       (text_first ? ", text first" : "") + (console ? ", console text" : ", print"));
          std::string text;
          if (console) {
            // lines x 32 characters: that many lines of 32.
            for (int i = 0; i < lines * K3_TEXT_COLUMNS; i++)
              text += text_first ? static_cast<char>('A' + i % 26) : ' ';
          } else {
            text = text_first ? "HELLO" : "";
            for (int i = 1; i < lines; i++) text += text_first ? "\nAB" : "\n";
          }
          prepare(s);
          const console_snapshot before = snapshot();
          console ? console_reference(text) : print_reference(text);
          const console_snapshot expected = snapshot();
          ASSERT_NE(expected, before);

          prepare(s);
          const uint64_t scrolls_before = k3_console_scrolls();
          if (console) {
            kuvo_print_col(text.c_str(), 7);
          } else {
            lua_pushcfunction(L0, k3_print);
            lua_pushlstring(L0, text.data(), text.size());
            lua_call(L0, 1, 0);
          }
          const console_snapshot got = snapshot();
          EXPECT_EQ(got.pixels, expected.pixels);
          EXPECT_EQ(got.cursor_y, expected.cursor_y);
          expect_charge_state(got.charges, expected.charges);
          // A screen's worth of scrolls, and one more for the console
          // text's last line.
          EXPECT_LE(k3_console_scrolls() - scrolls_before, 23u);
        }
      }
    }
  }
  target->clip_x0 = target->clip_y0 = 0;
  target->clip_x1 = target->clip_y1 = 128;
}

TEST_F(ConsoleText, ScrollImmediateModeScreenMovesTheCursorUp) {
  pstate.draw.ds.cursor_y = 60;
  vusk_putpixel(target, 1, 30, 5);
  scroll_immediate_mode_screen();
  EXPECT_EQ(pstate.draw.ds.cursor_y, 54);
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 1, 24)), 5);
}

TEST_F(ConsoleText, ExecModeWritesStandardOutputWhileNoCartRuns) {
  pstate.resources.exec_mode = 1;
  pstate.run.run_mode = 0;
  testing::internal::CaptureStdout();
  kuvo_print_col("to stdout", 7);
  kuvo_print_2("%d / %d", 3, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n3 / 4\n");
  EXPECT_EQ(pstate.draw.ds.cursor_y, 0);
  EXPECT_TRUE(rows_with(7).empty());

  pstate.run.run_mode = 1;
  testing::internal::CaptureStdout();
  kuvo_print_col("on screen", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(rows_with(7).empty());

  k3_console_hooks.exec.exporting = [] { return 1; };
  testing::internal::CaptureStdout();
  kuvo_print_col("exporting", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "exporting\n");
}

// A cart's stop in exec mode reports to standard output and ends the player.
TEST_F(ConsoleText, ExecModeErrorReportReachesStandardOutput) {
  pstate.resources.exec_mode = 1;
  start("x=1\nlocal t=nil t.x=2\n");
  std::string text = frames(1);
  EXPECT_EQ(text.rfind("runtime error line 2 tab 0\nlocal t=nil t.x=2\n", 0), 0u) << text;
  EXPECT_EQ(vusk_quit, 1);
}

}  // namespace
}  // namespace exec_test
