// Calls, protected calls, errors, coroutines of native functions, CPU
// budget operations and the debug interface on native frames.
#include <cstring>
#include <stdexcept>

#include "core_util.h"
#include "lang/ldebug.h"
#include "lang/lfunc.h"

namespace {

// Builds the raw value of a whole number through an unsigned shift, so negative n stays defined:
// W(3) = 0x30000.
constexpr int32_t W(int n) { return static_cast<int32_t>(static_cast<uint32_t>(n) << 16); }

// Counts the slots from just past the called function up to the top; arg(L, 1) is the first
// argument.
int nargs(lua_State *L) { return static_cast<int>(L->top - (L->ci->func + 1)); }
StkId arg(lua_State *L, int i) { return L->ci->func + i; }

using Calls = CoreState;
using Coroutines = CoreState;
using Budget = CoreState;
using Debug = CoreState;

int add_one(lua_State *L) {
  // The argument is read as a raw value and one whole unit is added, so W(41) becomes W(42).
  lua_Number n = nvalue(arg(L, 1));
  push_number(L, n + W(1));
  return 1;
}

TEST_F(Calls, NativeCallMovesResultsAndPads) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            ptrdiff_t b = savestack(L, L->top);  // the call may move the stack
                            push_cfunction(L, add_one);
                            push_number(L, W(41));
                            // Asks for three results from a function that returns one; the call
                            // fills the missing two with nil.
                            luaD_call(L, restorestack(L, b), 3, 0);
                            StkId base = restorestack(L, b);
                            // The results start in the slot where the function was, and the top
                            // ends just past the three asked for.
                            ASSERT_EQ(L->top, base + 3);
                            EXPECT_EQ(nvalue(base), W(42));
                            EXPECT_TRUE(ttisnil(base + 1));
                            EXPECT_TRUE(ttisnil(base + 2));
                          }),
            LUA_OK);
}

TEST_F(Calls, ErrorsUnwindToTheProtectedCall) {
  // Kept as an offset, because the stack may be moved; after the error only the message remains
  // above it.
  ptrdiff_t before = savestack(L, L->top);
  int status = run_protected(L, [](lua_State *L) {
    push_number(L, 1);
    push_number(L, 2);
    // %d takes the raw W(3) and prints 3; the two pushed numbers are dropped by the unwinding.
    luaG_runerror(L, "boom %d of %s", W(3), "three");
  });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(L->top, restorestack(L, before) + 1);
  EXPECT_EQ(top_text(L), "boom 3 of three");
  EXPECT_EQ(L->ci, &L->base_ci);
}

TEST_F(Calls, CallingANonFunctionUsesCallOrFails) {
  int status = run_protected(L, [](lua_State *L) {
    // A table with no metatable cannot be called, so this call raises.
    sethvalue(L, L->top, luaH_new(L));
    L->top++;
    luaD_call(L, L->top - 1, 0, 0);
  });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "attempt to call a table value");

  status = run_protected(L, [](lua_State *L) {
    // The metatable's "__call" entry is a native function; the table gets that metatable directly,
    // with no metamethod involved.
    Table *mt = luaH_new(L);
    sethvalue(L, L->top, mt);
    L->top++;
    TValue k, f;
    setsvalue(L, &k, mkstr(L, "__call"));
    setfvalue(&f, [](lua_State *L) -> int {
      // receives the called table first, then the arguments
      EXPECT_EQ(nargs(L), 2);
      EXPECT_TRUE(ttistable(arg(L, 1)));
      // Doubles the raw value, so raw 21 becomes raw 42, not a whole number.
      push_number(L, nvalue(arg(L, 2)) * 2);
      return 1;
    });
    TValue *cell = luaH_set(L, mt, &k);
    setobj2t(L, cell, &f);
    Table *t = luaH_new(L);
    t->metatable = mt;
    ptrdiff_t base = savestack(L, L->top);
    sethvalue(L, L->top, t);
    L->top++;
    push_number(L, 21);
    // The single result replaces the called table at base.
    luaD_call(L, restorestack(L, base), 1, 0);
    EXPECT_EQ(nvalue(restorestack(L, base)), 42);
  });
  EXPECT_EQ(status, LUA_OK);
}

int g_depth = 0;
// Calls itself through luaD_call with no stop of its own, so only the native call limit ends the
// recursion; g_depth counts the entries.
int recurse(lua_State *L) {
  g_depth++;
  push_cfunction(L, recurse);
  luaD_call(L, L->top - 1, 0, 0);
  return 0;
}

TEST_F(Calls, NestedNativeCallsStopAt200) {
  g_depth = 0;
  int status = run_protected(L, [](lua_State *L) {
    push_cfunction(L, recurse);
    luaD_call(L, L->top - 1, 0, 0);
  });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "C stack overflow");
  // One entry fewer than LUAI_MAXCCALLS runs before the overflow, and the native call counter is
  // back at zero after the unwinding.
  EXPECT_EQ(g_depth, LUAI_MAXCCALLS - 1);
  EXPECT_EQ(L->nCcalls, 0);
}

TEST_F(Calls, StackOverflowAndErrorInTheHandler) {
  // Asking for LUAI_MAXSTACK free slots is more than the stack may grow, so the check raises.
  int status = run_protected(L, [](lua_State *L) { luaD_checkstack(L, LUAI_MAXSTACK); });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "stack overflow");
  EXPECT_LT(L->stacksize, 1000);  // shrunk again after the error

#if defined(KUVO3_GC_STRESS)
  // Each handler call would collect and shrink the 1,000,200-slot stack,
  // turning this into 225 rounds of 16 MB reallocations.
  GTEST_SKIP() << "too slow with a collection at every call";
#endif
  // A handler that overflows again: error in error handling.
  push_cfunction(L, [](lua_State *L) -> int {
    luaD_checkstack(L, LUAI_MAXSTACK + 1000);  // past even the handler's allowance
    return 1;
  });
  // luaD_pcall takes the handler as a stack offset, not a pointer.
  ptrdiff_t handler = savestack(L, L->top - 1);
  std::function<void(lua_State *)> grow = [](lua_State *L) { luaD_checkstack(L, LUAI_MAXSTACK); };
  // The capture-free lambda passed to luaD_pcall converts to a plain function pointer, so the
  // std::function travels through the user-data pointer in this box.
  struct Box {
    std::function<void(lua_State *)> *fn;
  } box{&grow};
  status = luaD_pcall(
      L, [](lua_State *L, void *ud) { (*static_cast<Box *>(ud)->fn)(L); }, &box, savestack(L, L->top), handler);
  // The handler overflows while handling the first overflow, so the status is LUA_ERRERR, not
  // LUA_ERRRUN.
  EXPECT_EQ(status, LUA_ERRERR);
  EXPECT_EQ(top_text(L), "error in error handling");
}

TEST_F(Calls, ErrorOnAnUnprotectedThreadGoesToTheMainThread) {
  lua_State *co = nullptr;
  int status = run_protected(L, [&co](lua_State *L) {
    // The thread is made inside the protected run, since creating it allocates; it has no
    // protected call of its own.
    co = lua_newthread(L);
    push_cfunction(co, [](lua_State *L) -> int { luaG_runerror(L, "from the thread"); });
    luaD_call(co, co->top - 1, 0, 0);
  });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "from the thread");
  // The error is caught by the main thread's protected run, yet the thread keeps LUA_ERRRUN as its
  // status.
  EXPECT_EQ(co->status, LUA_ERRRUN);
}

TEST_F(Calls, ForeignExceptionsBecomeRuntimeErrors) {
  int status = run_protected(L, [](lua_State *L) {
    // A C++ exception from a native function becomes a runtime error whose message is its what()
    // text, and afterwards no error jump is left set and the native call counter is zero.
    push_cfunction(L, [](lua_State *) -> int { throw std::runtime_error("binding failed"); });
    luaD_call(L, L->top - 1, 0, 0);
  });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "binding failed");
  EXPECT_EQ(L->errorJmp, nullptr);
  EXPECT_EQ(L->nCcalls, 0);
}

TEST(CallsDeath, UnprotectedErrorLogsThenAborts) {
  // EXPECT_DEATH runs the block in a child process and requires the message on its error output
  // before the process dies.
  EXPECT_DEATH(
      {
        TestAlloc a;
        lua_State *L = lua_newstate(test_alloc, &a);
        luaG_runerror(L, "nothing catches %s", "this");
      },
      "nothing catches this");
}

// Coroutines of native functions.

int g_cont_calls = 0;

// The continuation runs on the second resume with the context 77 given to lua_yieldk and the
// status LUA_YIELD.
int body_cont(lua_State *L) {
  g_cont_calls++;
  EXPECT_EQ(L->ci->u.c.ctx, 77);
  EXPECT_EQ(L->ci->u.c.status, LUA_YIELD);
  // Returns the last value the resume passed, doubled.
  push_number(L, nvalue(L->top - 1) * 2);
  return 1;
}

int body(lua_State *L) {
  // Yields two values made from the raw argument: 10 gives raw 11 and 12.
  lua_Number a = nvalue(arg(L, 1));
  push_number(L, a + 1);
  push_number(L, a + 2);
  return lua_yieldk(L, 2, 77, body_cont);
}

TEST_F(Coroutines, ResumeAndYieldPassValues) {
  g_cont_calls = 0;
  lua_State *co = nullptr;
  ASSERT_EQ(run_protected(L, [&co](lua_State *L) { co = lua_newthread(L); }), LUA_OK);
  push_cfunction(co, body);
  push_number(co, 10);
  EXPECT_EQ(co->status, LUA_OK);
  // One argument, raw 10, goes to body; the two yielded values are left on the coroutine's stack.
  ASSERT_EQ(lua_resume(co, L, 1), LUA_YIELD);
  EXPECT_EQ(co->status, LUA_YIELD);
  ASSERT_GE(co->top - co->stack, 2);
  EXPECT_EQ(nvalue(co->top - 2), 11);
  EXPECT_EQ(nvalue(co->top - 1), 12);
  co->top -= 2;  // the resumer takes the yielded values
  push_number(co, 5);
  push_number(co, 6);
  // The second resume passes 5 and 6; the continuation doubles the last one, giving 12.
  ASSERT_EQ(lua_resume(co, L, 2), LUA_OK);
  EXPECT_EQ(g_cont_calls, 1);
  EXPECT_EQ(co->status, LUA_OK);
  EXPECT_EQ(nvalue(co->top - 1), 12);
  EXPECT_EQ(co->ci, &co->base_ci);  // finished: back at its base
}

TEST_F(Coroutines, ErrorsKillTheCoroutine) {
  lua_State *co = nullptr;
  ASSERT_EQ(run_protected(L, [&co](lua_State *L) { co = lua_newthread(L); }), LUA_OK);
  push_cfunction(co, [](lua_State *L) -> int { luaG_runerror(L, "inside"); });
  // The failed coroutine keeps its error status, and resuming it again only reports that it is
  // dead.
  EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
  EXPECT_EQ(top_text(co), "inside");
  EXPECT_EQ(co->status, LUA_ERRRUN);
  EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
  EXPECT_EQ(top_text(co), "cannot resume dead coroutine");
  EXPECT_EQ(co->status, LUA_ERRRUN);  // keeps its error status
  // Resetting the call state returns the thread to LUA_OK at its base, so a new function can run
  // on it.
  lua_reset_call_state_kuvo3(co);
  EXPECT_EQ(co->status, LUA_OK);
  EXPECT_EQ(co->ci, &co->base_ci);
  push_cfunction(co, add_one);
  push_number(co, W(1));
  EXPECT_EQ(lua_resume(co, L, 1), LUA_OK);
  EXPECT_EQ(nvalue(co->top - 1), W(2));
}

TEST_F(Coroutines, ResumingARunningCoroutineFails) {
  lua_State *co = nullptr;
  ASSERT_EQ(run_protected(L, [&co](lua_State *L) { co = lua_newthread(L); }), LUA_OK);
  push_cfunction(co, [](lua_State *L) -> int {
    // Resuming the coroutine from inside itself, while it runs, fails with a message instead of
    // starting a second run.
    EXPECT_EQ(lua_resume(L, L, 0), LUA_ERRRUN);
    EXPECT_EQ(top_text(L), "cannot resume non-suspended coroutine");
    return 0;
  });
  EXPECT_EQ(lua_resume(co, L, 0), LUA_OK);
}

TEST_F(Coroutines, DeepResumeChainsHitTheCallLimit) {
  lua_State *co = nullptr;
  ASSERT_EQ(run_protected(L, [&co](lua_State *L) { co = lua_newthread(L); }), LUA_OK);
  push_cfunction(co, add_one);
  push_number(co, 0);
  // Sets the native call counter one short of the limit, so the resume itself overflows; the
  // counter is put back afterwards.
  L->nCcalls = LUAI_MAXCCALLS - 1;
  EXPECT_EQ(lua_resume(co, L, 1), LUA_ERRRUN);
  EXPECT_EQ(top_text(co), "C stack overflow");
  L->nCcalls = 0;
}

TEST_F(Coroutines, MainThreadYieldsUnderResume) {
  g_cont_calls = 0;
  push_cfunction(L, body);
  push_number(L, 1);
  ASSERT_EQ(lua_resume(L, nullptr, 1), LUA_YIELD);
  L->top -= 2;
  push_number(L, 4);
  ASSERT_EQ(lua_resume(L, nullptr, 1), LUA_OK);
  EXPECT_EQ(g_cont_calls, 1);
  EXPECT_EQ(nvalue(L->top - 1), 8);
  L->top--;
}

TEST_F(Coroutines, YieldOutsideResumeOrAcrossABoundaryFails) {
  int status = run_protected(L, [](lua_State *L) {
    push_cfunction(L, body);
    push_number(L, 1);
    // Even a call that allows yields cannot yield when no resume is running.
    luaD_call(L, L->top - 2, 0, 1);
  });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "attempt to yield from outside a coroutine");

  lua_State *co = nullptr;
  ASSERT_EQ(run_protected(L, [&co](lua_State *L) { co = lua_newthread(L); }), LUA_OK);
  push_cfunction(co, [](lua_State *L) -> int {
    push_cfunction(L, body);
    push_number(L, 1);
    luaD_call(L, L->top - 2, 0, 0);  // a call that does not allow yields
    return 0;
  });
  EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
  EXPECT_EQ(top_text(co), "attempt to yield across a C-call boundary");

  // The main thread under resume, inside a non-yieldable call: the main
  // thread's message, though it could yield outside that call.
  L->top--;
  // The error message from the first part has been popped, so this function is the only thing the
  // resume finds.
  push_cfunction(L, [](lua_State *L) -> int {
    push_cfunction(L, body);
    push_number(L, 1);
    luaD_call(L, L->top - 2, 0, 0);
    return 0;
  });
  EXPECT_EQ(lua_resume(L, nullptr, 0), LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "attempt to yield from outside a coroutine");
  // The failed resume leaves the main thread in an error state; the reset puts it back for later
  // tests.
  lua_reset_call_state_kuvo3(L);
}

// Budget.

TEST_F(Budget, SpendKeepsTheCounterPositive) {
  // Sets the counter directly. Spending subtracts but never takes it below 1: 70 - 150 leaves 1,
  // and so does the largest charge.
  L->hookcount = 100;
  lua_spend_cpu(L, 30);
  EXPECT_EQ(lua_get_cpu(L), 70);
  lua_spend_cpu(L, 150);
  EXPECT_EQ(lua_get_cpu(L), 1);
  lua_spend_cpu(L, 0x7fffffff);
  EXPECT_EQ(lua_get_cpu(L), 1);
}

TEST_F(Budget, SoftYieldSavesTheCounterUntilTheNextSpend) {
  L->hookcount = 500;
  // The soft yield stores the 500 left and drops the counter to 1; the next spend restores the
  // stored amount minus its charge, 500 - 10 = 490, and clears the store.
  lua_kuvo3_soft_yield(L);
  EXPECT_EQ(kuvo3_soft_yield_count, 500);
  EXPECT_EQ(lua_get_cpu(L), 1);
  lua_spend_cpu(L, 10);
  EXPECT_EQ(lua_get_cpu(L), 490);
  EXPECT_EQ(kuvo3_soft_yield_count, 0);
}

void noop_hook(lua_State *, lua_Debug *) {}

TEST_F(Budget, NewThreadsInheritTheHook) {
  lua_sethook(L, noop_hook, LUA_MASKCOUNT, 1024);
  // Leaving the main thread only 3 shows the new thread starts from the full count of 1024, not
  // from what the main thread has left.
  L->hookcount = 3;
  lua_State *co = nullptr;
  ASSERT_EQ(run_protected(L, [&co](lua_State *L) { co = lua_newthread(L); }), LUA_OK);
  EXPECT_EQ(lua_gethook(co), noop_hook);
  EXPECT_EQ(lua_gethookmask(co), LUA_MASKCOUNT);
  EXPECT_EQ(lua_gethookcount(co), 1024);
  EXPECT_EQ(co->hookcount, 1024);
  lua_sethook(L, nullptr, 0, 0);
  // Clearing the hook also clears its mask.
  EXPECT_EQ(lua_gethookmask(L), 0);
}

// Debug interface on native frames.

int g_hook_events[5] = {};
// Counts by event number in an array sized for five events.
void counting_hook(lua_State *, lua_Debug *ar) { g_hook_events[ar->event]++; }

TEST_F(Debug, CallAndReturnHooksSeeNativeCalls) {
  std::memset(g_hook_events, 0, sizeof(g_hook_events));
  // The mask has call and return events only, with no count, so only calls and returns are
  // counted.
  lua_sethook(L, counting_hook, LUA_MASKCALL | LUA_MASKRET, 0);
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            push_cfunction(L, add_one);
                            push_number(L, 1);
                            luaD_call(L, L->top - 2, 1, 0);
                          }),
            LUA_OK);
  lua_sethook(L, nullptr, 0, 0);
  // Exactly one call event and one return event are expected from the protected run.
  EXPECT_EQ(g_hook_events[LUA_HOOKCALL], 1);
  EXPECT_EQ(g_hook_events[LUA_HOOKRET], 1);
}

TEST_F(Debug, NativeFunctionInfo) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            push_cfunction(L, [](lua_State *L) -> int {
                              lua_Debug ar;
                              // Level 0 is the native function itself.
                              EXPECT_EQ(lua_getstack(L, 0, &ar), 1);
                              EXPECT_EQ(lua_getinfo(L, "Slnu", &ar), 1);
                              EXPECT_STREQ(ar.source, "=[C]");
                              EXPECT_STREQ(ar.what, "C");
                              EXPECT_STREQ(ar.short_src, "[C]");
                              EXPECT_EQ(ar.currentline, -1);
                              EXPECT_EQ(ar.linedefined, -1);
                              EXPECT_STREQ(ar.namewhat, "");
                              EXPECT_EQ(ar.nups, 0);
                              EXPECT_EQ(ar.isvararg, 1);
                              EXPECT_EQ(lua_getstack(L, 1, &ar), 0);  // only the base below
                              push_number(L, 5);
                              // A null record makes getlocal look at the value on top, here a
                              // number, so there is no parameter name.
                              EXPECT_STREQ(lua_getlocal(L, nullptr, 1), nullptr);
                              lua_Debug cur;
                              lua_getstack(L, 0, &cur);
                              // In the current frame, slot 1 is the pushed 5, named
                              // "(*temporary)"; after popping it, slot 3 is past the top and gives
                              // null.
                              EXPECT_STREQ(lua_getlocal(L, &cur, 1), "(*temporary)");
                              L->top--;
                              EXPECT_EQ(lua_getlocal(L, &cur, 3), nullptr);
                              // 'L' on a native function pushes nil; '>' takes it from the top.
                              push_cfunction(L, add_one);
                              lua_Debug other;
                              // '>' takes the function from the top and pops it, and 'L' then
                              // pushes nil for a native function.
                              EXPECT_EQ(lua_getinfo(L, ">SL", &other), 1);
                              EXPECT_STREQ(other.what, "C");
                              EXPECT_TRUE(ttisnil(L->top - 1));
                              L->top--;
                              return 0;
                            });
                            luaD_call(L, L->top - 1, 0, 0);
                          }),
            LUA_OK);
}

TEST_F(Debug, ScriptFunctionInfoFromAPrototype) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Proto *p = luaF_newproto(L);
                            // The prototype is put on the stack right away so the collector
                            // reaches it while its fields are filled.
                            setptvalue(L, L->top, p);
                            L->top++;
                            p->source = mkstr(L, "@cart.k3");
                            p->linedefined = 0;
                            p->lastlinedefined = 0;
                            p->lineinfo = luaM_newvector(L, 3, int);
                            p->sizelineinfo = 3;
                            p->lineinfo[0] = 1;
                            p->lineinfo[1] = 3;
                            p->lineinfo[2] = 3;
                            Closure *cl = luaF_newLclosure(L, 0);
                            cl->l.p = p;
                            setclLvalue(L, L->top, cl);
                            L->top++;
                            lua_Debug ar;
                            EXPECT_EQ(lua_getinfo(L, ">SL", &ar), 1);
                            EXPECT_STREQ(ar.what, "main");
                            EXPECT_STREQ(ar.short_src, "cart.k3");
                            // 'L' leaves a table of active lines on top, keyed by raw whole
                            // numbers, so the keys are built with W.
                            Table *lines = hvalue(L->top - 1);
                            TValue k1 = numval(W(1)), k3 = numval(W(3)), k2 = numval(W(2));
                            EXPECT_TRUE(ttisboolean(luaH_get(lines, &k1)));
                            EXPECT_TRUE(ttisboolean(luaH_get(lines, &k3)));
                            EXPECT_TRUE(ttisnil(luaH_get(lines, &k2)));
                          }),
            LUA_OK);
}

}  // namespace
