/*
 * Runs calls, returns, protected calls, coroutine resumes and yields, and the value stack of a
 * script state, with non-local exits carried by a private C++ exception. luaD_throw raises that
 * exception aimed at the innermost protected-call record in L->errorJmp. luaD_rawrunprotected
 * installs such records, catches the exception and restores the record chain and nCcalls;
 * luaD_pcall and lua_resume build on it to restore the call chain and place the error value.
 * luaD_precall sends a call to native code, to luaD_precallscript, or through a __call metamethod,
 * and luaD_poscall moves the results back. Any stack reallocation goes through correctstack, so
 * code that keeps stack positions across a possible growth holds them as savestack offsets.
 */
#include "lang/ldo.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "lang/lconsole.h"
#include "lang/ldebug.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/lmem.h"
#include "lang/lopcodes.h"
#include "lang/lparser.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/lundump.h"
#include "lang/lzio.h"

// The interpreter (lvm.cpp).
void luaV_execute(lua_State *L);
// Completes the instruction at which an interrupted script call record stopped; unroll calls it
// before re-entering luaV_execute.
void luaV_finishOp(lua_State *L);

#define EVENT_CALL 27

// Stack size while handling a stack overflow.
#define ERRORSTACKSIZE (LUAI_MAXSTACK + 200)

// Error handling.

struct lua_longjmp {
  // Enclosing record, put back into L->errorJmp when this one is left, so the records of a thread
  // form a stack.
  lua_longjmp *previous;
  // Set to the error code by luaD_throw just before the throw; stays LUA_OK otherwise.
  volatile int status;
};

namespace {
// The one exception type of the core's non-local exits; it names the
// protected-call record that must catch it.
struct lua_unwind {
  // A catch whose own record is not this target restores its state and rethrows, so the exception
  // reaches the frame that installed the record.
  lua_longjmp *target;
};
}  // namespace

// Places the error value at oldtop and makes it the last value on the stack. A memory error uses
// the message preallocated in the global state, so no allocation is needed; other codes copy the
// value the raiser left on top.
void luaD_seterrorobj(lua_State *L, int errcode, StkId oldtop) {
  switch (errcode) {
    case LUA_ERRMEM: setsvalue2s(L, oldtop, G(L)->memerrmsg); break;
    case LUA_ERRERR: setsvalue2s(L, oldtop, luaS_newliteral(L, "error in error handling")); break;
    default: setobjs2s(L, oldtop, L->top - 1); break;
  }
  L->top = oldtop + 1;
}

// Text of the error value for the log written before an abort.
static std::string errortext(lua_State *L, int errcode) {
  if (errcode == LUA_ERRMEM) return "not enough memory";
  if (errcode == LUA_ERRERR) return "error in error handling";
  // An unallocated or empty stack has no error object to report.
  if (L->stack == nullptr || L->top <= L->stack) return "(no error object)";
  const TValue *o = L->top - 1;
  // Uses the stored length, so a string with embedded zeros is kept whole.
  if (ttisstring(o)) return std::string(svalue(o), tsvalue(o)->len);
  if (ttisnumber(o)) {
    char buff[LUA_NUMBER_TEXT_SIZE];
    kuvo3_fixed_to_string(buff, nvalue(o));
    return buff;
  }
  return std::string("(error object is a ") + luaG_typename(o) + " value)";
}

void luaD_throw(lua_State *L, int errcode) {
  // With a record active, the code is stored in it and the exception unwinds to the
  // luaD_rawrunprotected that installed it.
  if (L->errorJmp) {
    L->errorJmp->status = errcode;
    throw lua_unwind{L->errorJmp};
  }
  global_State *g = G(L);
  L->status = cast_byte(errcode);
  // With no record on this thread, the thread keeps the error code as its status; if the main
  // thread has a record, the error value is copied onto the main thread's stack and raised there
  // instead.
  if (g->mainthread->errorJmp) {
    // The error goes on in the main thread.
    setobjs2s(L, g->mainthread->top, L->top - 1);
    g->mainthread->top++;
    luaD_throw(g->mainthread, errcode);
  }
  // A panic function runs first; if it returns, the message is logged and the process aborts.
  if (g->panic) g->panic(L);
  std::string msg = "unprotected error in script state: " + errortext(L, errcode);
  kuvo3_core_log_fatal(msg.c_str());
  std::abort();
}

static void push_foreign_error(lua_State *L, const char *text) {
  // Makes room for one slot before the string is pushed.
  luaD_checkstack(L, 1);
  TString *ts = luaS_new(L, text);
  setsvalue2s(L, L->top, ts);
  L->top++;
}

// Runs f under a new record linked to the previous one and returns LUA_OK when f returns normally,
// else the status of the error. nCcalls is saved because a throw from deeply nested calls skips
// every decrement on the way out.
int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud) {
  unsigned short oldnCcalls = L->nCcalls;
  lua_longjmp lj;
  lj.status = LUA_OK;
  lj.previous = L->errorJmp;
  L->errorJmp = &lj;
  try {
    (*f)(L, ud);
  } catch (const lua_unwind &e) {
    L->errorJmp = lj.previous;
    // The levels skipped by the unwind are passed to kuvo3_core_charge_unwound before the count is
    // restored; a throw from 5 levels above oldnCcalls passes 5.
    kuvo3_core_charge_unwound(static_cast<long>(L->nCcalls) - oldnCcalls);
    L->nCcalls = oldnCcalls;
    // The record and the count are restored before the rethrow, so each record on the way out is
    // popped in turn.
    if (e.target != &lj) throw;  // bound for another thread's record
    // A thrown code of LUA_OK must not read as success; -1 is also the code resume_error throws,
    // and lua_resume turns it into LUA_ERRRUN.
    if (lj.status == LUA_OK) lj.status = -1;
    return lj.status;
  } catch (const std::bad_alloc &) {
    // An allocation failure from the C++ allocator becomes a memory error and falls through to the
    // normal exit below, which pops the record.
    lj.status = LUA_ERRMEM;
  } catch (const std::exception &e) {
    // A foreign exception must not leave this record dangling: it becomes
    // a runtime error of the state.
    L->errorJmp = lj.previous;
    L->nCcalls = oldnCcalls;
    // The exception's text becomes the error value on the stack.
    push_foreign_error(L, e.what());
    return LUA_ERRRUN;
  } catch (...) {
    L->errorJmp = lj.previous;
    L->nCcalls = oldnCcalls;
    push_foreign_error(L, "unknown exception in a native function");
    return LUA_ERRRUN;
  }
  L->errorJmp = lj.previous;
  L->nCcalls = oldnCcalls;
  return lj.status;
}

// Stack.

static StkId relocate(StkId p, const TValue *oldstack, TValue *newstack) {
  // Moves a pointer by its byte offset from the old base to the same offset in the new block; the
  // old block is used only for the subtraction.
  uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(oldstack);
  return reinterpret_cast<StkId>(reinterpret_cast<uintptr_t>(newstack) + off);
}

// Fixes every pointer into the stack after a reallocation: the top, each open upvalue, and the
// top, func and, for script records, the base of every call record. Nothing is done when the block
// did not move.
static void correctstack(lua_State *L, const TValue *oldstack) {
  if (oldstack == L->stack) return;
  L->top = relocate(L->top, oldstack, L->stack);
  for (GCObject *up = L->openupval; up != nullptr; up = up->gch.next)
    gco2uv(up)->v = relocate(gco2uv(up)->v, oldstack, L->stack);
  for (CallInfo *ci = L->ci; ci != nullptr; ci = ci->previous) {
    ci->top = relocate(ci->top, oldstack, L->stack);
    ci->func = relocate(ci->func, oldstack, L->stack);
    if (isLua(ci)) ci->u.l.base = relocate(ci->u.l.base, oldstack, L->stack);
  }
}

void luaD_reallocstack(lua_State *L, int newsize) {
  TValue *oldstack = L->stack;
  int lim = L->stacksize;
  luaM_reallocvector(L, L->stack, L->stacksize, newsize, TValue);
  // Slots beyond the old size start as nil, so none holds an uninitialized value.
  for (; lim < newsize; lim++) setnilvalue(L->stack + lim);
  L->stacksize = newsize;
  // luaD_checkstack compares against stack_last, which leaves EXTRA_STACK slots spare above it.
  L->stack_last = L->stack + newsize - EXTRA_STACK;
  correctstack(L, oldstack);
}

void luaD_growstack(lua_State *L, int n) {
  int size = L->stacksize;
  // A size above LUAI_MAXSTACK means the enlarged error stack is already in use, so a second
  // overflow is an error in error handling.
  if (size > LUAI_MAXSTACK) luaD_throw(L, LUA_ERRERR);  // overflow while handling overflow
  // With size 40, top at index 30 and n = 20, needed is 50 + EXTRA_STACK; doubling gives 80, which
  // is kept unless it exceeds the cap or falls short of needed.
  int needed = cast_int(L->top - L->stack) + n + EXTRA_STACK;
  int newsize = 2 * size;
  if (newsize > LUAI_MAXSTACK) newsize = LUAI_MAXSTACK;
  if (newsize < needed) newsize = needed;
  if (newsize > LUAI_MAXSTACK) {
    // The stack still grows to ERRORSTACKSIZE, 200 slots past the cap, so the error can be handled
    // before the overflow is raised.
    luaD_reallocstack(L, ERRORSTACKSIZE);
    luaG_runerror(L, "stack overflow");
  }
  luaD_reallocstack(L, newsize);
}

// One more than the index of the highest slot that the top or any call record's top reaches.
static int stackinuse(lua_State *L) {
  StkId lim = L->top;
  for (CallInfo *ci = L->ci; ci != nullptr; ci = ci->previous) {
    if (lim < ci->top) lim = ci->top;
  }
  return cast_int(lim - L->stack) + 1;
}

void luaD_shrinkstack(lua_State *L) {
  int inuse = stackinuse(L);
  // With inuse 80 the target is 80 + 10 + 2 * EXTRA_STACK.
  int goodsize = inuse + (inuse / 8) + 2 * EXTRA_STACK;
  if (goodsize > LUAI_MAXSTACK) goodsize = LUAI_MAXSTACK;
  // While the stack is past the cap (the error stack in use), it is left as is; otherwise it only
  // ever shrinks here.
  if (inuse <= LUAI_MAXSTACK && goodsize < L->stacksize) luaD_reallocstack(L, goodsize);
}

// Calls.

void luaD_hook(lua_State *L, int event, int line) {
  lua_Hook hook = L->hook;
  if (hook && L->allowhook) {
    CallInfo *ci = L->ci;
    // Both tops are saved as offsets because the hook may grow and move the stack.
    ptrdiff_t top = savestack(L, L->top);
    ptrdiff_t ci_top = savestack(L, ci->top);
    lua_Debug ar;
    std::memset(&ar, 0, sizeof(ar));
    ar.event = event;
    ar.currentline = line;
    ar.i_ci = ci;
    luaD_checkstack(L, LUA_MINSTACK);
    // The hook gets LUA_MINSTACK free slots above the current top.
    ci->top = L->top + LUA_MINSTACK;
    // Hooks are off while one runs, so a hook cannot trigger itself.
    L->allowhook = 0;
    ci->callstatus |= CIST_HOOKED;
    (*hook)(L, &ar);
    L->allowhook = 1;
    ci->top = restorestack(L, ci_top);
    L->top = restorestack(L, top);
    ci->callstatus &= cast_byte(~CIST_HOOKED);
  }
}

void luaD_callhook(lua_State *L, CallInfo *ci) {
  int hook = LUA_HOOKCALL;
  ci->u.l.savedpc++;  // hooks see the pc already advanced
  // When the caller's last instruction was OP_TAILCALL, the call is reported as LUA_HOOKTAILCALL
  // and flagged CIST_TAIL.
  if (isLua(ci->previous) && GET_OPCODE(*(ci->previous->u.l.savedpc - 1)) == OP_TAILCALL) {
    ci->callstatus |= CIST_TAIL;
    hook = LUA_HOOKTAILCALL;
  }
  luaD_hook(L, hook, -1);
  ci->u.l.savedpc--;
}

// Moves the fixed parameters above the extra arguments of a vararg call.
StkId luaD_adjustvarargs(lua_State *L, Proto *p, int actual) {
  int nfixargs = p->numparams;
  // Missing fixed parameters are pushed as nil first: with 2 parameters and 1 argument, one nil is
  // added.
  for (; actual < nfixargs; ++actual) setnilvalue(L->top++);
  StkId fixed = L->top - actual;
  StkId base = L->top;
  // With 2 parameters and arguments a, b, c, the stack becomes nil nil c a b; base points at the
  // copied a, and the extra c stays below base.
  for (int i = 0; i < nfixargs; i++) {
    setobjs2s(L, L->top++, fixed + i);
    setnilvalue(fixed + i);
  }
  return base;
}

// Tables and userdata use their own metatable, any other type the per-type metatable of the global
// state; with no metatable the result is the nil object.
static const TValue *calltm(lua_State *L, const TValue *o) {
  Table *mt;
  switch (ttypenv(o)) {
    case LUA_TTABLE: mt = hvalue(o)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(o)->metatable; break;
    default: mt = G(L)->mt[ttypenv(o)]; break;
  }
  return mt ? luaH_getstr(mt, G(L)->tmname[EVENT_CALL]) : luaO_nilobject;
}

// A called value that is no function: its "__call" metamethod is inserted
// below the arguments as the function.
static StkId tryfuncTM(lua_State *L, StkId func) {
  const TValue *tm = calltm(L, func);
  // Saved as an offset because incr_top may reallocate the stack.
  ptrdiff_t funcr = savestack(L, func);
  if (!ttisfunction(tm)) luaG_typeerror(L, func, "call");
  // Shifts func and its arguments up one slot, so the metamethod takes func's place and the called
  // value becomes its first argument.
  for (StkId p = L->top; p > func; p--) setobjs2s(L, p, p - 1);
  incr_top(L);
  func = restorestack(L, funcr);
  setobj2s(L, func, tm);
  return func;
}

// Reuses a record allocated by an earlier call if there is one, else extends the list.
#define next_ci(L) (L->ci = (L->ci->next ? L->ci->next : luaE_extendCI(L)))

int luaD_precall(lua_State *L, StkId func, int nresults) {
  lua_CFunction f;
  // func is kept as an offset because luaD_checkstack may move the stack.
  ptrdiff_t funcr = savestack(L, func);
  switch (ttype(func)) {
    case LUA_TLCF: f = fvalue(func); goto Cfunc;
    case LUA_TCCL:
      f = clCvalue(func)->f;
    Cfunc : {
      luaD_checkstack(L, LUA_MINSTACK);
      CallInfo *ci = next_ci(L);
      ci->nresults = static_cast<short>(nresults);
      ci->func = restorestack(L, funcr);
      ci->top = L->top + LUA_MINSTACK;
      ci->callstatus = 0;
      luaC_checkGC(L);
      if (L->hookmask & LUA_MASKCALL) luaD_hook(L, LUA_HOOKCALL, -1);
      int n;
      // resumeCcalls is the nCcalls value lua_resume set, so equality means no native call lies
      // between this one and the resume loop.
      if (L->nCcalls == L->resumeCcalls) {
        // Called from the interpreter loop that lua_resume runs: a yield
        // here may return instead of throwing (lua_yield_return_kuvo3), and
        // the loop unwinds (result 2).
        L->directcall = ci;
        n = (*f)(L);
        L->directcall = nullptr;
        // A yield by return leaves the results in place for the resume; poscall is skipped.
        if (L->status == LUA_YIELD) return 2;
      } else {
        n = (*f)(L);
      }
      // The n results of the native function are the top n values.
      luaD_poscall(L, L->top - n);
      return 1;
    }
    case LUA_TLCL: luaD_precallscript(L, func, nresults); return 0;
    // The retry dispatches on the metamethod's own type; tryfuncTM has already raised an error if
    // it is not a function.
    default: func = tryfuncTM(L, func); return luaD_precall(L, func, nresults);
  }
}

int luaD_poscall(lua_State *L, StkId firstResult) { return luaD_poscallinline(L, firstResult); }

void luaD_rethook(lua_State *L, StkId *firstResult) {
  CallInfo *ci = L->ci;
  if (L->hookmask & LUA_MASKRET) {
    ptrdiff_t fr = savestack(L, *firstResult);
    luaD_hook(L, LUA_HOOKRET, -1);
    *firstResult = restorestack(L, fr);
  }
  // Stores the caller's saved pc in L->oldpc.
  L->oldpc = ci->previous->u.l.savedpc;  // the caller's last traced instruction
}

void luaD_call(lua_State *L, StkId func, int nResults, int allowyield) {
  if (++L->nCcalls >= LUAI_MAXCCALLS) {
    // Reaching exactly LUAI_MAXCCALLS raises an ordinary error; calls made while handling it are
    // allowed up to LUAI_MAXCCALLS_ERRH, where it becomes an error in error handling.
    if (L->nCcalls == LUAI_MAXCCALLS) luaG_runerror(L, "C stack overflow");
    else if (L->nCcalls >= LUAI_MAXCCALLS_ERRH) luaD_throw(L, LUA_ERRERR);
  }
  // nny counts non-yieldable levels; while it is nonzero, lua_yieldk raises an error.
  if (!allowyield) L->nny++;
  // Only a script function (result 0) still needs the interpreter; native results 1 and 2 have
  // already run.
  if (!luaD_precall(L, func, nResults)) luaV_execute(L);
  if (!allowyield) L->nny--;
  L->nCcalls--;
}

// Restores the call record, hook flag, nny and errfunc after an error, with the error value placed
// at old_top and the stack shrunk back after any growth during the error.
int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t old_top, ptrdiff_t ef) {
  CallInfo *old_ci = L->ci;
  lu_byte old_allowhooks = L->allowhook;
  unsigned short old_nny = L->nny;
  ptrdiff_t old_errfunc = L->errfunc;
  L->errfunc = ef;
  int status = luaD_rawrunprotected(L, func, u);
  if (status != LUA_OK) {
    StkId oldtop = restorestack(L, old_top);
    // Open upvalues that point above oldtop are closed before those slots are reused.
    luaF_close(L, oldtop);
    luaD_seterrorobj(L, status, oldtop);
    L->ci = old_ci;
    L->allowhook = old_allowhooks;
    L->nny = old_nny;
    luaD_shrinkstack(L);
  }
  L->errfunc = old_errfunc;
  return status;
}

// Coroutines.

// Completes a native call interrupted by a yield: its continuation runs.
static void finishCcall(lua_State *L) {
  CallInfo *ci = L->ci;
  // A yieldable pcall cut by the yield is finished: its flag is cleared and the error function it
  // replaced is restored.
  if (ci->callstatus & CIST_YPCALL) {
    ci->callstatus &= cast_byte(~CIST_YPCALL);
    L->errfunc = ci->u.c.old_errfunc;
  }
  // Results may reach above the record's top; raising the top keeps them covered.
  if (ci->nresults == LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top;
  // Unless recover stored an error status, the continuation sees LUA_YIELD.
  if (!(ci->callstatus & CIST_STAT)) ci->u.c.status = LUA_YIELD;
  ci->callstatus |= CIST_YIELDED;
  int n = (*ci->u.c.k)(L);
  luaD_poscall(L, L->top - n);
}

// Completes every unfinished call record down to the base.
static void unroll(lua_State *L, void *ud) {
  UNUSED(ud);
  for (;;) {
    // Stops at the base record, or when a continuation or script code yields again.
    if (L->ci == &L->base_ci || L->status == LUA_YIELD) return;
    if (!isLua(L->ci)) {
      finishCcall(L);
    } else {
      luaV_finishOp(L);
      luaV_execute(L);
    }
  }
}

// Walks outward from the current record, so the innermost yieldable pcall is found.
static CallInfo *findpcall(lua_State *L) {
  for (CallInfo *ci = L->ci; ci != nullptr; ci = ci->previous) {
    if (ci->callstatus & CIST_YPCALL) return ci;
  }
  return nullptr;
}

// An error inside a coroutine is caught by its innermost yieldable
// protected call, whose continuation then runs with the error status.
static int recover(lua_State *L, int status) {
  CallInfo *ci = findpcall(L);
  if (ci == nullptr) return 0;
  // ci->extra is read as the stack offset to unwind to.
  StkId oldtop = restorestack(L, ci->extra);
  luaF_close(L, oldtop);
  luaD_seterrorobj(L, status, oldtop);
  L->ci = ci;
  L->allowhook = ci->u.c.old_allowhook;
  // The coroutine becomes yieldable again.
  L->nny = 0;
  luaD_shrinkstack(L);
  L->errfunc = ci->u.c.old_errfunc;
  // CIST_STAT makes finishCcall hand this error status to the continuation instead of LUA_YIELD.
  ci->callstatus |= CIST_STAT;
  ci->u.c.status = cast_byte(status);
  return 1;
}

[[noreturn]] static void resume_error(lua_State *L, const char *msg, StkId firstArg) {
  L->top = firstArg;
  setsvalue2s(L, L->top, luaS_new(L, msg));
  L->top++;
  // The thrown code -1 makes lua_resume report LUA_ERRRUN without changing the thread's status.
  luaD_throw(L, -1);
}

static void resume(lua_State *L, void *ud) {
  StkId firstArg = static_cast<StkId>(ud);
  CallInfo *ci = L->ci;
  if (L->nCcalls >= LUAI_MAXCCALLS) resume_error(L, "C stack overflow", firstArg);
  if (L->status == LUA_OK) {
    // A thread with status ok can only start with no active call; firstArg - 1 is the function to
    // run.
    if (ci != &L->base_ci) resume_error(L, "cannot resume non-suspended coroutine", firstArg);
    if (!luaD_precall(L, firstArg - 1, LUA_MULTRET)) luaV_execute(L);
  } else if (L->status != LUA_YIELD) {
    resume_error(L, "cannot resume dead coroutine", firstArg);
  } else {
    L->status = LUA_OK;
    // The yield moved func below the results, and extra holds its original offset.
    ci->func = restorestack(L, ci->extra);
    if (isLua(ci)) {
      luaV_execute(L);  // a hook yield repeats the interrupted instruction
    } else {
      // A continuation runs with status LUA_YIELD and its results replace the resume values;
      // without one, the values passed to resume become the native call's results.
      if (ci->u.c.k != nullptr) {
        ci->u.c.status = LUA_YIELD;
        ci->callstatus |= CIST_YIELDED;
        int n = (*ci->u.c.k)(L);
        firstArg = L->top - n;
      }
      luaD_poscall(L, firstArg);
    }
    unroll(L, nullptr);
  }
}

// A yield that returned instead of throwing leaves the protected call
// with status ok and the thread suspended.
static int yielded(lua_State *L, int status) {
  return (status == LUA_OK && L->status == LUA_YIELD) ? LUA_YIELD : status;
}

int lua_resume(lua_State *L, lua_State *from, int nargs) {
  unsigned short oldnny = L->nny;
  lu_byte oldresuming = L->resuming;
  unsigned short oldresumeCcalls = L->resumeCcalls;
  lua_State *oldrunning = G(L)->running;
  G(L)->running = L;
  // The count starts one above the resumer's, so native nesting is counted across threads.
  L->nCcalls = static_cast<unsigned short>(from ? from->nCcalls + 1 : 1);
  L->nny = 0;
  L->resuming = 1;
  // This is the level at which luaD_precall lets a native function yield by returning.
  L->resumeCcalls = L->nCcalls;
  L->directcall = nullptr;  // a call left by an earlier unwinding is no longer direct
  int status = luaD_rawrunprotected(L, resume, L->top - nargs);
  if (status == -1) {
    status = LUA_ERRRUN;  // the resume itself failed; the thread is unchanged
  } else {
    status = yielded(L, status);
    // After each error, the innermost yieldable pcall takes it and the rest of the coroutine runs
    // again under a new protected call, until success, a yield, or an error no pcall catches.
    while (status != LUA_OK && status != LUA_YIELD) {
      if (recover(L, status)) {
        L->directcall = nullptr;
        status = yielded(L, luaD_rawrunprotected(L, unroll, nullptr));
      } else {
        // The thread keeps this status and is no longer resumable; the error value is set at the
        // top and the record's top raised to include it.
        L->status = cast_byte(status);  // dead
        luaD_seterrorobj(L, status, L->top);
        L->ci->top = L->top;
        break;
      }
    }
  }
  L->resuming = oldresuming;
  L->resumeCcalls = oldresumeCcalls;
  L->directcall = nullptr;
  L->nny = oldnny;
  // Returns the count to the resumer's level, one below the value set at entry.
  L->nCcalls--;
  G(L)->running = oldrunning;
  return status;
}

int lua_yieldk(lua_State *L, int nresults, int ctx, lua_CFunction k) {
  CallInfo *ci = L->ci;
  if (L->nny > 0) {
    // The main thread, or a thread not being resumed, gets the outside-a-coroutine message;
    // otherwise a non-yieldable call lies in between.
    if (!L->resuming || L == G(L)->mainthread) luaG_runerror(L, "attempt to yield from outside a coroutine");
    luaG_runerror(L, "attempt to yield across a C-call boundary");
  }
  L->status = LUA_YIELD;
  // func is moved below the results next, so its offset is saved here for resume to restore.
  ci->extra = savestack(L, ci->func);
  if (isLua(ci)) {
    // Inside a hook: the interpreter unwinds when the hook returns.
    return 0;
  }
  if ((ci->u.c.k = k) != nullptr) ci->u.c.ctx = ctx;
  // With 2 results at top-2 and top-1, func moves to top-3, so the yielded values become the
  // record's results.
  ci->func = L->top - nresults - 1;  // keeps the stack below the results
  // Unwinds to the protected call that lua_resume runs.
  luaD_throw(L, LUA_YIELD);
}

int lua_yield_return_kuvo3(lua_State *L, int nresults) {
  CallInfo *ci = L->ci;
  // Any other call, or one in a non-yieldable context, takes the throwing path, which also raises
  // the error when nny > 0.
  if (ci != L->directcall || L->nny > 0) return lua_yieldk(L, nresults, 0, nullptr);
  // Called straight from the interpreter loop of lua_resume: the native
  // function returns and the loop unwinds, which costs far less than a throw.
  L->status = LUA_YIELD;
  ci->extra = savestack(L, ci->func);
  // With no continuation, resume returns the resume values as this call's results.
  ci->u.c.k = nullptr;
  ci->func = L->top - nresults - 1;
  return 0;
}

// Protected parser.

namespace {
struct SParser {
  ZIO *z;
  Mbuffer buff;
  Dyndata dyd;
  const char *mode;
  const char *name;
};
}  // namespace

// A mode string lacking the chunk kind's first letter rejects the chunk with a syntax error; a
// null mode accepts both kinds.
static void checkmode(lua_State *L, const char *mode, const char *x) {
  if (mode && std::strchr(mode, x[0]) == nullptr) {
    luaO_pushfstring(L, "attempt to load a %s chunk (mode is '%s')", x, mode);
    luaD_throw(L, LUA_ERRSYNTAX);
  }
}

static void f_parser(lua_State *L, void *ud) {
  SParser *p = static_cast<SParser *>(ud);
  // The first byte selects the loader: the signature's first character marks a precompiled chunk;
  // otherwise the byte is handed on to the text parser.
  int c = zgetc(p->z);
  Closure *cl;
  if (c == LUA_SIGNATURE[0]) {
    checkmode(L, p->mode, "binary");
    cl = luaU_undump(L, p->z, &p->buff, p->name);
  } else {
    checkmode(L, p->mode, "text");
    cl = luaY_parser(L, p->z, &p->buff, &p->dyd, p->name, c);
  }
  // Each upvalue of the main closure gets a new upvalue object; the barrier keeps the collector's
  // invariants when it is stored in the closure.
  for (int i = 0; i < cl->l.nupvalues; i++) {
    UpVal *up = luaF_newupval(L);
    cl->l.upvals[i] = up;
    luaC_objbarrier(L, cl, up);
  }
}

int luaD_protectedparser(lua_State *L, ZIO *z, const char *name, const char *mode) {
  SParser p;
  L->nny++;  // no yields while compiling
  p.z = z;
  p.name = name;
  p.mode = mode;
  // The dynamic arrays start empty, so the frees below are valid even if parsing fails before
  // using them.
  p.dyd.actvar.arr = nullptr;
  p.dyd.actvar.n = 0;
  p.dyd.actvar.size = 0;
  p.dyd.gt.arr = nullptr;
  p.dyd.gt.n = 0;
  p.dyd.gt.size = 0;
  p.dyd.label.arr = nullptr;
  p.dyd.label.n = 0;
  p.dyd.label.size = 0;
  luaZ_initbuffer(L, &p.buff);
  // The current top is the restore point, so on error everything above it is replaced by the
  // message.
  int status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
  // The buffers are freed on success and on error alike.
  luaZ_freebuffer(L, &p.buff);
  luaM_freearray(L, p.dyd.actvar.arr, p.dyd.actvar.size);
  luaM_freearray(L, p.dyd.gt.arr, p.dyd.gt.size);
  luaM_freearray(L, p.dyd.label.arr, p.dyd.label.size);
  L->nny--;
  return status;
}
