// Broken and hostile carts end in a report or keep running under the
// budget; none of them takes the player down.
#include "exec_fixture.h"

namespace exec_test {
namespace {

using BadCart = ExecTest;

TEST_F(BadCart, EveryCartEndsOrKeepsRunning) {
  struct Case {
    const char *name;
    std::string code;
    const char *report;  // expected in the text; null: the cart keeps running
  } cases[] = {
      {"deep recursion", "function f(n) return f(n+1)+1 end f(1)", "out of memory"},
      {"coroutine churn", "while true do coresume(cocreate(function() end)) end", nullptr},
      {"error in a coroutine",
       "local co=cocreate(function() local t=nil return t.x end) emit(coresume(co)) while true do end", nullptr},
      {"resume a dead coroutine", "local co=cocreate(function() end) coresume(co) emit(coresume(co)) while true do end",
       nullptr},
      {"unclosed long string", "x=[[never closed", "syntax error"},
      {"binary", std::string("\x01\x02\xff\xfe=\x80\x80(", 9), "syntax error"},
      {"nested tables", "local t={} for i=1,10000 do t={t} end while true do end", nullptr},
      {"metatable loop", "local t=setmetatable({},{}) getmetatable(t).__index=t local x=t.y", "loop"},
      {"call a number", "local n=3 n()", "attempt to call"},
      {"yield from the main loop", "function _update() yield() end", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = start(c.code);
    for (int frame = 0; frame < 20 && pstate.run.run_mode == 1; frame++) text += frames(1);
    if (c.report) {
      EXPECT_EQ(pstate.run.run_mode, 0);
      EXPECT_NE(text.find(c.report), std::string::npos) << text;
    } else {
      EXPECT_EQ(pstate.run.run_mode, 1) << text;
    }
    ASSERT_NE(L0, nullptr);
    // The state still runs a plain cart afterwards.
    record.emitted.clear();
    start("emit('ok')");
    frames(1);
    EXPECT_EQ(record.emitted, std::vector<std::string>{"ok"});
  }
}

// Doubling a string reaches the hard limit: the refused allocation stops
// the cart, which is then reported as out of memory and given a fresh state
// at once. The copies are charged by their size, so that takes more than
// one frame.
TEST_F(BadCart, HardLimitStopsADoublingString) {
  start("local s='xxxxxxxxxxxxxxxx' while true do s=s..s end");
  std::string text;
  int ran = 0;
  for (; ran < 100 && pstate.run.run_mode == 1; ran++) text += frames(1);
  EXPECT_GT(ran, 1) << "each copy is charged";
  EXPECT_EQ(pstate.run.run_mode, 0);
  EXPECT_EQ(text, "out of memory\n");
  EXPECT_LT(pstate.lang_memory.memory_charged, 0x10000) << "a fresh state";
  EXPECT_EQ(pstate.lang_memory.alloc_failed, 0);
}

}  // namespace
}  // namespace exec_test
