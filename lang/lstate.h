// The script state: the shared global state, threads and call records.
#pragma once

#include "lang/lobject.h"
#include "lang/lua.h"
#include "lang/lzio.h"

struct lua_longjmp;  // protected-call record (ldo.cpp)

// Extra stack slots kept above the last usable one.
#define EXTRA_STACK 5

#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)

// Collector kinds.
#define KGC_NORMAL 0
#define KGC_EMERGENCY 1
#define KGC_GEN 2

struct stringtable {
  GCObject **hash;
  lu_int32 nuse;  // number of strings
  int size;       // number of buckets, a power of two
};

// Call status bits.
#define CIST_LUA (1 << 0)        // script function
#define CIST_HOOKED (1 << 1)     // running a hook
#define CIST_REENTRY (1 << 2)    // runs in the same interpreter invocation as its caller
#define CIST_YIELDED (1 << 3)    // resumed after a yield
#define CIST_YPCALL (1 << 4)     // yieldable protected call
#define CIST_STAT (1 << 5)       // finished with an error status
#define CIST_TAIL (1 << 6)       // tail call
#define CIST_HOOKYIELD (1 << 7)  // yielded inside a hook

struct lua_callinfo {
  StkId func;  // function slot
  StkId top;   // top for this function
  struct lua_callinfo *previous, *next;
  short nresults;  // wanted results, -1 for all
  lu_byte callstatus;
  ptrdiff_t extra;  // saved stack offset
  union {
    struct {  // script function
      StkId base;
      const Instruction *savedpc;
    } l;
    struct {  // native function
      int ctx;
      lua_CFunction k;  // continuation after a yield
      ptrdiff_t old_errfunc;
      lu_byte old_allowhook;
      lu_byte status;
    } c;
  } u;
};
typedef struct lua_callinfo CallInfo;
template <>
inline constexpr size_t lua_units<CallInfo> = 40;

#define isLua(ci) ((ci)->callstatus & CIST_LUA)

struct lua_global_state {
  lua_Alloc frealloc;
  void *ud;
  lu_mem totalbytes;  // bytes allocated minus debt
  l_mem GCdebt;       // bytes allocated and not yet paid for by the collector
  lu_mem GCmemtrav;   // bytes traversed by the collector
  lu_mem GCestimate;  // estimate of live bytes
  stringtable strt;
  TValue l_registry;
  unsigned int seed;  // hash seed
  lu_byte currentwhite;
  lu_byte gcstate;
  lu_byte gckind;
  lu_byte gcrunning;
  int sweepstrgc;       // sweep position in the string table
  GCObject *allgc;      // all collectable objects
  GCObject *finobj;     // objects with a "__gc" metamethod
  GCObject **sweepgc;   // sweep position in allgc
  GCObject **sweepfin;  // sweep position in finobj
  GCObject *gray;
  GCObject *grayagain;
  GCObject *weak;       // tables with weak values
  GCObject *ephemeron;  // tables with weak keys
  GCObject *allweak;    // tables with weak keys and values
  GCObject *tobefnz;    // unreachable objects queued for (skipped) finalization
  UpVal uvhead;         // head of the doubly linked list of open upvalues
  Mbuffer buff;         // shared text buffer (concatenation, lexer)
  l_mem gcstressdebt;   // debt after the last stress collection (stress builds)
  int gcpause;
  int gcmajorinc;
  int gcstepmul;
  lua_CFunction panic;
  struct lua_state *mainthread;
  struct lua_state *running;  // innermost thread under lua_resume; null outside every resume
  const lua_Number *version;
  TString *memerrmsg;
  TString *tmname[KUVO3_EVENT_COUNT];  // event names, in event order
  struct lua_table *mt[LUA_NUMTAGS];   // metatables of the basic types
};
typedef struct lua_global_state global_State;

struct lua_state {
  CommonHeader;
  lu_byte status;
  StkId top;  // first free slot
  global_State *l_G;
  CallInfo *ci;              // current call record
  const Instruction *oldpc;  // last traced instruction
  StkId stack_last;          // last usable slot
  StkId stack;
  int stacksize;
  unsigned short nny;      // non-yieldable calls on the stack
  unsigned short nCcalls;  // nested native-level calls
  lu_byte hookmask;
  lu_byte allowhook;
  int basehookcount;
  int hookcount;  // hook counter: the console's instruction budget
  lua_Hook hook;
  GCObject *openupval;  // open upvalues of this stack, by decreasing slot
  GCObject *gclist;
  struct lua_longjmp *errorJmp;  // current protected-call record
  ptrdiff_t errfunc;             // stack offset of the error handler
  CallInfo base_ci;              // level 0: native code calling in
  lu_byte resuming;              // running under lua_resume (yields allowed at nny 0)
  unsigned short resumeCcalls;   // nCcalls of the interpreter loop lua_resume runs directly
  CallInfo *directcall;          // native call that may yield by returning (see lua_yieldk)
};

#define G(L) (L->l_G)

union GCObject {
  GCheader gch;
  TString ts;
  Udata u;
  Closure cl;
  Table h;
  Proto p;
  UpVal uv;
  lua_state th;
};

#define gch(o) (&(o)->gch)

#define rawgco2ts(o) check_exp(novariant((o)->gch.tt) == LUA_TSTRING, &((o)->ts))
#define gco2ts(o) (rawgco2ts(o))
#define rawgco2u(o) check_exp((o)->gch.tt == LUA_TUSERDATA, &((o)->u))
#define gco2u(o) (rawgco2u(o))
#define gco2lcl(o) check_exp((o)->gch.tt == LUA_TLCL, &((o)->cl.l))
#define gco2ccl(o) check_exp((o)->gch.tt == LUA_TCCL, &((o)->cl.c))
#define gco2cl(o) check_exp(novariant((o)->gch.tt) == LUA_TFUNCTION, &((o)->cl))
#define gco2t(o) check_exp((o)->gch.tt == LUA_TTABLE, &((o)->h))
#define gco2p(o) check_exp((o)->gch.tt == LUA_TPROTO, &((o)->p))
#define gco2uv(o) check_exp((o)->gch.tt == LUA_TUPVAL, &((o)->uv))
#define gco2th(o) check_exp((o)->gch.tt == LUA_TTHREAD, &((o)->th))

#define obj2gco(v) (reinterpret_cast<GCObject *>(v))

// Actual bytes in use.
#define gettotalbytes(g) ((g)->totalbytes + (g)->GCdebt)

LUAI_FUNC void luaE_setdebt(global_State *g, l_mem debt);
LUAI_FUNC void luaE_freethread(lua_State *L, lua_State *L1);
LUAI_FUNC CallInfo *luaE_extendCI(lua_State *L);
LUAI_FUNC void luaE_freeCI(lua_State *L);

// Fixes the hash seed of new states (0: seed from the time, as normal);
// tests use it to make string-key traversal order reproducible.
void luaE_set_fixed_seed(unsigned int seed);

// Collector mode new states start in (KGC_NORMAL as normal); tests use it
// to run whole suites in generational mode.
void luaE_set_default_gc_mode(int kind);
