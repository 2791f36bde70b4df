/*
 * Creates and tears down script states and threads. lua_newstate allocates one zeroed block
 * holding the main thread and the shared global state, fills in the collector fields, then runs
 * f_luaopen under protection to build the stack, registry, string table and fixed names, closing
 * the state if that fails. Extra threads share the global state and own only their stack and call
 * records, which freestack and luaE_freeCI release. The closing functions keep the console's
 * instruction budget in hookcount, and one process-wide slot carries a budget set aside by a soft
 * yield until the next lua_spend_cpu.
 */
#include "lang/lstate.h"

#include <cstddef>
#include <cstring>
#include <ctime>

#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/llex.h"
#include "lang/lmem.h"
#include "lang/lstring.h"
#include "lang/ltable.h"

// Budget saved by lua_kuvo3_soft_yield, with 0 meaning none is pending; it is one global, not kept
// per state.
int32_t kuvo3_soft_yield_count = 0;

// A thread and, for the main thread, the shared state in one block.
struct LX {
  lua_State l;
};
template <>
inline constexpr size_t lua_units<LX> = 120;

struct LG {
  LX l;
  global_State g;
};

#define fromstate(L) (reinterpret_cast<LX *>(L))

static const lua_Number version_number = LUA_VERSION_NUM;

// Indexed in step with g->tmname: f_luaopen interns entry i as tmname[i], so the order must follow
// the event numbering.
static const char *const event_names[KUVO3_EVENT_COUNT] = {
    "__index", "__newindex", "__gc",    "__mode", "__len", "__eq",  "__add",    "__sub",  "__mul", "__div",
    "__mod",   "__pow",      "__and",   "__or",   "__xor", "__shl", "__shr",    "__lshr", "__not", "__idiv",
    "__peek",  "__peek2",    "__peek4", "__unm",  "__lt",  "__le",  "__concat", "__call"};

static unsigned int fixed_seed = 0;

void luaE_set_fixed_seed(unsigned int seed) { fixed_seed = seed; }

static int default_gc_mode = KGC_NORMAL;

void luaE_set_default_gc_mode(int kind) { default_gc_mode = kind; }

// A nonzero fixed seed is returned as is; otherwise the low 32 bits of four addresses (the state,
// a local, the nil object and lua_newstate) are hashed as bytes, with the current time as the
// starting seed.
static unsigned int makeseed(lua_State *L) {
  if (fixed_seed != 0) return fixed_seed;
  unsigned int h = static_cast<unsigned int>(std::time(nullptr));
  uint32_t parts[4] = {
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(L)),
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&h)),
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(luaO_nilobject)),
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&lua_newstate)),
  };
  char buff[sizeof(parts)];
  std::memcpy(buff, parts, sizeof(parts));
  return luaS_hash(buff, sizeof(buff), h);
}

// Moves the difference into totalbytes so gettotalbytes stays the same: with totalbytes 1000 and
// GCdebt 200, setting the debt to -100 makes totalbytes 1300, still 1200 in all.
void luaE_setdebt(global_State *g, l_mem debt) {
  g->totalbytes -= static_cast<lu_mem>(debt - g->GCdebt);
  g->GCdebt = debt;
}

// Appends a fresh record after the current one and returns it without making it current; any
// record already linked after L->ci is overwritten in the link.
CallInfo *luaE_extendCI(lua_State *L) {
  CallInfo *ci = luaM_new(L, CallInfo);
  L->ci->next = ci;
  ci->previous = L->ci;
  ci->next = nullptr;
  return ci;
}

// Frees every record after the current one; the current record and those before it stay.
void luaE_freeCI(lua_State *L) {
  CallInfo *ci = L->ci;
  CallInfo *next = ci->next;
  ci->next = nullptr;
  while ((ci = next) != nullptr) {
    next = ci->next;
    luaM_free(L, ci);
  }
}

// The stack is allocated through L, the thread doing the work, but belongs to L1. Slots start nil
// and stack_last leaves EXTRA_STACK spare slots; the base record's function slot is stack[0], so
// its top lies LUA_MINSTACK past stack[1].
static void stack_init(lua_State *L1, lua_State *L) {
  L1->stack = luaM_newvector(L, BASIC_STACK_SIZE, TValue);
  L1->stacksize = BASIC_STACK_SIZE;
  for (int i = 0; i < BASIC_STACK_SIZE; i++) setnilvalue(L1->stack + i);
  L1->top = L1->stack;
  L1->stack_last = L1->stack + L1->stacksize - EXTRA_STACK;
  CallInfo *ci = &L1->base_ci;
  ci->next = ci->previous = nullptr;
  ci->callstatus = 0;
  ci->nresults = 0;
  ci->extra = 0;
  ci->func = L1->top;
  setnilvalue(L1->top++);  // the base record's function slot
  ci->top = L1->top + LUA_MINSTACK;
  L1->ci = ci;
}

// A null stack means stack_init never finished, so there is nothing to free; the current record is
// reset to base_ci first so luaE_freeCI drops every extended record.
static void freestack(lua_State *L) {
  if (L->stack == nullptr) return;
  L->ci = &L->base_ci;
  luaE_freeCI(L);
  luaM_freearray(L, L->stack, L->stacksize);
}

static void init_registry(lua_State *L, global_State *g) {
  Table *registry = luaH_new(L);
  sethvalue(L, &g->l_registry, registry);
  // Sizing the array part to LUA_RIDX_LAST lets the main-thread and globals entries go into array
  // slots.
  luaH_resize(L, registry, LUA_RIDX_LAST, 0);
  TValue v;
  setthvalue(L, &v, L);
  luaH_setint(L, registry, LUA_RIDX_MAINTHREAD, &v);
  sethvalue(L, &v, luaH_new(L));
  luaH_setint(L, registry, LUA_RIDX_GLOBALS, &v);
}

// Runs under luaD_rawrunprotected, so an allocation failure at any step unwinds to lua_newstate,
// which closes the half-built state; collection is switched on only at the end.
static void f_luaopen(lua_State *L, void *ud) {
  UNUSED(ud);
  global_State *g = G(L);
  stack_init(L, L);
  init_registry(L, g);
  luaS_resize(L, MINSTRTABSIZE);
  for (int i = 0; i < KUVO3_EVENT_COUNT; i++) {
    g->tmname[i] = luaS_new(L, event_names[i]);
    luaS_fix(g->tmname[i]);
  }
  luaX_init(L);  // the reserved words, each marked with its token index
  g->memerrmsg = luaS_newliteral(L, "not enough memory");
  luaS_fix(g->memerrmsg);
  g->version = &version_number;
  g->gcrunning = 1;
}

// Leaves the thread with no stack and no call record, so stack_init must follow before it runs
// code; nny starts at 1, making it non-yieldable.
static void preinit_state(lua_State *L, global_State *g) {
  G(L) = g;
  L->stack = nullptr;
  L->ci = nullptr;
  L->stacksize = 0;
  L->errorJmp = nullptr;
  L->nCcalls = 0;
  L->hook = nullptr;
  L->hookmask = 0;
  L->basehookcount = 0;
  L->allowhook = 1;
  resethookcount(L);
  L->openupval = nullptr;
  L->nny = 1;
  L->status = LUA_OK;
  L->errfunc = 0;
  L->oldpc = nullptr;
  L->gclist = nullptr;
  L->top = nullptr;
  L->stack_last = nullptr;
  L->resuming = 0;
  L->resumeCcalls = 0;
  L->directcall = nullptr;
}

// Open upvalues point into the stack, so they are closed before the objects are freed; the stack
// goes last, before the block that holds the thread and the global state.
static void close_state(lua_State *L) {
  global_State *g = G(L);
  luaF_close(L, L->stack);
  luaC_freeallobjects(L);
  luaM_freearray(L, g->strt.hash, static_cast<size_t>(g->strt.size));
  luaZ_freebuffer(L, &g->buff);
  freestack(L);
  (*g->frealloc)(g->ud, fromstate(L), sizeof(LG), 0);
}

lua_State *lua_newstate(lua_Alloc f, void *ud) {
  // The state is one LG block: everything in it is zeroed and then the fields are set one by one.
  void *block = (*f)(ud, nullptr, LUA_TTHREAD, sizeof(LG));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(LG));
  LG *l = static_cast<LG *>(block);
  lua_State *L = &l->l.l;
  global_State *g = &l->g;
  L->next = nullptr;
  L->tt = LUA_TTHREAD;
  // The fixed bit stays in the current white for good, so fixed objects
  // never look dead to a sweep.
  g->currentwhite = bit2mask(WHITE0BIT, FIXEDBIT);
  L->marked = luaC_white(g);
  g->gckind = KGC_NORMAL;
  preinit_state(L, g);
  g->frealloc = f;
  g->ud = ud;
  g->mainthread = L;
  g->seed = makeseed(L);
  g->uvhead.u.l.prev = &g->uvhead;
  g->uvhead.u.l.next = &g->uvhead;
  g->gcrunning = 0;  // no collection while building the state
  g->GCestimate = 0;
  g->strt.size = 0;
  g->strt.nuse = 0;
  g->strt.hash = nullptr;
  setnilvalue(&g->l_registry);
  luaZ_initbuffer(L, &g->buff);
  g->panic = nullptr;
  g->version = nullptr;
  g->gcstate = GCSpause;
  g->allgc = nullptr;
  g->finobj = nullptr;
  g->tobefnz = nullptr;
  g->sweepgc = g->sweepfin = nullptr;
  g->gray = g->grayagain = nullptr;
  g->weak = g->ephemeron = g->allweak = nullptr;
  // The block itself counts as allocated from the start.
  g->totalbytes = sizeof(LG);
  g->GCdebt = 0;
  g->gcpause = 200;
  g->gcmajorinc = 200;
  g->gcstepmul = 200;
  for (int i = 0; i < LUA_NUMTAGS; i++) g->mt[i] = nullptr;
  for (int i = 0; i < KUVO3_EVENT_COUNT; i++) g->tmname[i] = nullptr;
  g->memerrmsg = nullptr;
  // On failure the state is closed and null returned; the generational mode is applied only to a
  // fully built state.
  if (luaD_rawrunprotected(L, f_luaopen, nullptr) != LUA_OK) {
    close_state(L);
    L = nullptr;
  } else if (default_gc_mode == KGC_GEN) {
    luaC_changemode(L, KGC_GEN);
  }
  return L;
}

void lua_close(lua_State *L) {
  // Any thread may be passed; the whole state is closed through its main thread.
  L = G(L)->mainthread;
  close_state(L);
}

lua_State *lua_newthread(lua_State *L) {
  // The new thread is pushed on L's stack right after it is made, so it is reachable from L while
  // its stack is allocated; it inherits L's hook settings.
  luaC_checkGC(L);
  lua_State *L1 = &luaC_newobj(L, LUA_TTHREAD, sizeof(LX), luaM_units<LX>(), nullptr, offsetof(LX, l))->th;
  setthvalue(L, L->top, L1);
  L->top++;
  preinit_state(L1, G(L));
  L1->hookmask = L->hookmask;
  L1->basehookcount = L->basehookcount;
  L1->hook = L->hook;
  resethookcount(L1);
  stack_init(L1, L);
  return L1;
}

// Closes upvalues still open on L1's stack before that stack and its call records are freed, then
// frees the LX block through L.
void luaE_freethread(lua_State *L, lua_State *L1) {
  LX *l = fromstate(L1);
  luaF_close(L1, L1->stack);
  freestack(L1);
  luaM_free(L, l);
}

// Drops back to the base record without freeing the extended ones, which stay linked after
// base_ci.
void lua_reset_call_state_kuvo3(lua_State *L) {
  L->status = LUA_OK;
  L->ci = &L->base_ci;
}

// A budget saved by a soft yield is restored first, then n is taken off and the result clamped to
// 1..INT_MAX in 64 bits: hookcount 50 and n 80 give 1; a saved 500 and n 100 give 400; a negative
// n that would pass INT_MAX gives INT_MAX.
void lua_spend_cpu(lua_State *L, int n) {
  if (kuvo3_soft_yield_count != 0) {
    L->hookcount = kuvo3_soft_yield_count;
    kuvo3_soft_yield_count = 0;
  }
  long long c = static_cast<long long>(L->hookcount) - n;
  L->hookcount = c <= 0 ? 1 : (c > INT_MAX ? INT_MAX : static_cast<int>(c));
}

int lua_get_cpu(lua_State *L) { return L->hookcount; }

lua_State *lua_running_thread(lua_State *L) { return G(L)->running; }

// Sets the remaining budget aside and leaves a budget of 1 until the next lua_spend_cpu puts the
// saved one back.
void lua_kuvo3_soft_yield(lua_State *L) {
  kuvo3_soft_yield_count = L->hookcount;
  L->hookcount = 1;
}
