// The protected parser: text chunks become closures, load modes, errors.
#include "core_util.h"
#include "lang/lfunc.h"
#include "tests/support/lang_test_util.h"

namespace {

using Loader = CoreState;

// Compiles the text under its own text as the chunk name; a null mode is passed for plain text
// chunks in the tests below, and a status other than LUA_OK leaves a message on top instead of the
// closure.
int load(lua_State *L, const char *text, const char *mode) { return k3test::compile_text(L, text, text, mode); }

TEST_F(Loader, TextBecomesAClosureWithItsEnvironmentSlot) {
  ASSERT_EQ(load(L, "local a = 1 return a + 2", nullptr), LUA_OK);
  // A compiled text chunk comes back as one script closure whose single upvalue is the environment
  // slot, still nil because nothing has filled it, and whose prototype is vararg.
  ASSERT_TRUE(ttisLclosure(L->top - 1));
  LClosure *cl = clLvalue(L->top - 1);
  EXPECT_EQ(cl->nupvalues, 1);
  ASSERT_NE(cl->upvals[0], nullptr);
  EXPECT_TRUE(ttisnil(cl->upvals[0]->v));
  EXPECT_GT(cl->p->sizecode, 0);
  EXPECT_EQ(cl->p->is_vararg, 1);
  L->top--;
}

TEST_F(Loader, ModesAndErrors) {
  // Each failed load leaves its message on top, so every check is followed by popping that one
  // slot.
  EXPECT_EQ(load(L, "return 1", "b"), LUA_ERRSYNTAX);
  EXPECT_EQ(top_text(L), "attempt to load a text chunk (mode is 'b')");
  L->top--;
  // "\033Lua" begins with the binary chunk signature, so mode "t" refuses it before any parsing.
  EXPECT_EQ(load(L, "\033Lua", "t"), LUA_ERRSYNTAX);
  EXPECT_EQ(top_text(L), "attempt to load a binary chunk (mode is 't')");
  L->top--;
  EXPECT_EQ(load(L, "x = = 1", nullptr), LUA_ERRSYNTAX);
  EXPECT_NE(top_text(L).find("unexpected symbol"), std::string::npos) << top_text(L);
  L->top--;
  EXPECT_EQ(L->nny, 1);  // restored after the compile
}

TEST_F(Loader, CollectingDuringCompilesKeepsPrototypes) {
  std::string text;
  // Two hundred nested functions, each with string constants and a table constructor, give the
  // collector plenty to find while the compile and the collection run.
  for (int i = 0; i < 200; i++) {
    text += "local function f" + std::to_string(i) + "(a, b) return a .. 'x" + std::to_string(i) +
            "' .. b, {1, 2, 3, k = 'v'} end\n";
  }
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(load(L, text.c_str(), "t"), LUA_OK) << top_text(L);
    // A full collection runs while only the stack holds the closure; sizep still at 200 afterwards
    // shows every nested prototype survived, in each of three rounds.
    ASSERT_EQ(run_protected(L, [](lua_State *L) { luaC_fullgc(L, 0); }), LUA_OK);
    ASSERT_TRUE(ttisLclosure(L->top - 1));
    EXPECT_EQ(clLvalue(L->top - 1)->p->sizep, 200);
    L->top--;
  }
}

}  // namespace
