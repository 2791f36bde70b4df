// A bad memory access while a cart runs yields the cart through the language
// core at once; with no cart running the error is only recorded.
#include <string>

#include "lang/lobject.h"
#include "lang/lstate.h"
#include "lang/lua.h"
#include "memory_fixture.h"
#include "tests/support/lang_test_util.h"

namespace {

// The cart_thread hook reports this thread, and it is non-null only while run_as_cart resumes it.
lua_State *running = nullptr;
ccart *binding_cart = nullptr;
bool binding_returned = false;

// The 4 bytes from 0x7ffe run into 0x8000, which is closed upper memory. binding_returned stays
// false if the error yields before the memset call returns.
int memset_binding(lua_State *) {
  kuvo3_memset(&pstate, binding_cart, 0x7ffe, 0x33, 4);
  binding_returned = true;
  return 0;
}

// A destination of 0x7ff0 for 0x20 bytes runs up to 0x800f, so the copy hits closed upper memory.
int memcpy_binding(lua_State *) {
  kuvo3_memcpy(&pstate, binding_cart, 0x7ff0, 0x4300, 0x20);
  binding_returned = true;
  return 0;
}

// A target of 0x7ff8 for 0x10 bytes reaches 0x8007.
int reload_binding(lua_State *) {
  kuvo3_reload(&pstate, binding_cart, 0x7ff8, 0, 0x10);
  binding_returned = true;
  return 0;
}

class RuntimeErrorTest : public MemoryTest {
protected:
  void SetUp() override {
    MemoryTest::SetUp();
    L = lua_newstate(k3test::plain_alloc, nullptr);
    ASSERT_NE(L, nullptr);
    running = nullptr;
    binding_cart = cart;
    binding_returned = false;
    k3_console_hooks.app.cart_thread = [] { return running; };
  }
  void TearDown() override {
    running = nullptr;
    if (L) lua_close(L);
    MemoryTest::TearDown();
  }
  // Runs fn as the cart's code under a resume, as the cart runner does.
  int run_as_cart(lua_CFunction fn) {
    // Pushes fn as a C function value on L's stack; lua_resume with no arguments then runs it as
    // the thread's body.
    setfvalue(L->top, fn);
    L->top++;
    running = L;
    int status = lua_resume(L, nullptr, 0);
    running = nullptr;
    return status;
  }
  lua_State *L = nullptr;
};

}  // namespace

TEST_F(RuntimeErrorTest, BadMemoryAccessYieldsTheCartAtOnce) {
  struct Case {
    const char *name;
    lua_CFunction fn;
  } cases[] = {
      {"memset", memset_binding},
      {"memcpy", memcpy_binding},
      {"reload", reload_binding},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Each case gets a fresh state, because the previous one is left suspended in its yield.
    lua_close(L);
    L = lua_newstate(k3test::plain_alloc, nullptr);
    ASSERT_NE(L, nullptr);
    hook_record.working = cart;
    pstate.run.pending_action = 0;
    pstate.kuvo3_ram[0x4300] = 0x44;
    kuvo3_error_string[0] = 0;
    binding_returned = false;
    std::strcpy(pstate.paths.last_partial_name, "part.k3");
    EXPECT_EQ(run_as_cart(k.fn), LUA_YIELD);
    EXPECT_FALSE(binding_returned);
    EXPECT_EQ(pstate.run.pending_action, 4);
    EXPECT_STREQ(kuvo3_error_string, "bad memory access");
    EXPECT_EQ(pstate.kuvo3_ram[0x8000], 0);
    EXPECT_EQ(pstate.kuvo3_ram[0x8001], 0);
    // Nothing after the failing poke ran: the reload's epilogue neither.
    EXPECT_STREQ(pstate.paths.last_partial_name, "part.k3");
    pstate.paths.last_partial_name[0] = 0;
  }
  hook_record.working = nullptr;
}

// Resuming after the error's yield returns LUA_OK, and the rest of the binding never runs, so
// binding_returned stays false.
TEST_F(RuntimeErrorTest, ResumedAfterTheErrorTheBindingDoesNotRunAgain) {
  EXPECT_EQ(run_as_cart(memset_binding), LUA_YIELD);
  running = L;
  EXPECT_EQ(lua_resume(L, nullptr, 0), LUA_OK);
  running = nullptr;
  EXPECT_FALSE(binding_returned);
}

TEST_F(RuntimeErrorTest, OutsideARunningCartTheErrorIsOnlyRecorded) {
  // With no thread running, the error only sets pending_action and the message. Passing null gives
  // an empty message.
  kuvo3_runtime_error("printh: bad log file name");
  EXPECT_EQ(pstate.run.pending_action, 4);
  EXPECT_STREQ(kuvo3_error_string, "printh: bad log file name");
  kuvo3_runtime_error(nullptr);
  EXPECT_STREQ(kuvo3_error_string, "");
}

// While reset_glitch is set, an error is neither recorded nor acted on, even with a cart thread
// running.
TEST_F(RuntimeErrorTest, IgnoredDuringTheResetGlitch) {
  pstate.run.reset_glitch = 1;
  running = L;
  kuvo3_runtime_error("cartdata() can only be called once");
  running = nullptr;
  EXPECT_EQ(pstate.run.pending_action, 0);
  EXPECT_STREQ(kuvo3_error_string, "");
}

// The message buffer keeps the first 511 characters plus the terminator. Passing the buffer itself
// as the message keeps that same length.
TEST_F(RuntimeErrorTest, LongMessagesKeepTheirFirst511Characters) {
  std::string msg(600, 'x');
  msg[510] = 'y';
  kuvo3_runtime_error(msg.c_str());
  EXPECT_EQ(std::strlen(kuvo3_error_string), 511u);
  EXPECT_EQ(kuvo3_error_string[510], 'y');
  kuvo3_runtime_error(kuvo3_error_string);
  EXPECT_EQ(std::strlen(kuvo3_error_string), 511u);
}
