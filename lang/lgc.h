// The collector, incremental or (on request) generational: colours,
// barriers and collection control. Finalizers are never run: objects with
// "__gc" are only kept one cycle.
#pragma once

#include "lang/lobject.h"
#include "lang/lstate.h"

// Collector states.
#define GCSpropagate 0
#define GCSatomic 1
#define GCSsweepstring 2
#define GCSsweepudata 3
#define GCSsweep 4
#define GCSpause 5

#define issweepphase(g) (GCSsweepstring <= (g)->gcstate && (g)->gcstate <= GCSsweep)
#define isgenerational(g) ((g)->gckind == KGC_GEN)

// While marking (and always in generational mode) no black object points
// to a white one.
#define keepinvariant(g) (isgenerational(g) || (g)->gcstate <= GCSatomic)

#define resetbits(x, m) ((x) &= cast(lu_byte, ~(m)))
#define setbits(x, m) ((x) |= (m))
#define testbits(x, m) ((x) & (m))
#define bitmask(b) (1 << (b))
#define bit2mask(b1, b2) (bitmask(b1) | bitmask(b2))
#define l_setbit(x, b) setbits(x, bitmask(b))
#define resetbit(x, b) resetbits(x, bitmask(b))
#define testbit(x, b) testbits(x, bitmask(b))

// Mark bits: 1 and 2 the two whites, 4 black, 8 finalized, 16 separated,
// 32 fixed, 64 old.
#define WHITE0BIT 0
#define WHITE1BIT 1
#define BLACKBIT 2
#define FINALIZEDBIT 3
#define SEPARATED 4
#define FIXEDBIT 5
#define OLDBIT 6

#define WHITEBITS bit2mask(WHITE0BIT, WHITE1BIT)

#define iswhite(x) testbits((x)->gch.marked, WHITEBITS)
#define isblack(x) testbit((x)->gch.marked, BLACKBIT)
#define isgray(x) (!testbits((x)->gch.marked, WHITEBITS | bitmask(BLACKBIT)))

#define isold(x) testbit((x)->gch.marked, OLDBIT)
#define resetoldbit(o) resetbit((o)->gch.marked, OLDBIT)

#define otherwhite(g) ((g)->currentwhite ^ WHITEBITS)
#define isdeadm(ow, m) (!(((m) ^ WHITEBITS) & (ow)))
#define isdead(g, v) isdeadm(otherwhite(g), (v)->gch.marked)

#define changewhite(x) ((x)->gch.marked ^= WHITEBITS)
#define gray2black(x) l_setbit((x)->gch.marked, BLACKBIT)

#define valiswhite(x) (iscollectable(x) && iswhite(gcvalue(x)))

#define luaC_white(g) cast(lu_byte, (g)->currentwhite &WHITEBITS)

// A collection point: runs a step when debt is positive (under the stress
// build, a full collection at every point where anything was allocated or
// freed since the last one, while the collector runs; a minor one in
// generational mode).
#if defined(KUVO3_GC_STRESS)
#define luaC_condGC(L, c)                                            \
  {                                                                  \
    if (G(L)->gcrunning && G(L)->GCdebt != G(L)->gcstressdebt) {     \
      if (isgenerational(G(L))) luaC_forcestep(L); /* a minor one */ \
      else luaC_fullgc(L, 0);                                        \
      G(L)->gcstressdebt = G(L)->GCdebt;                             \
    } else if (c) {                                                  \
      luaC_step(L);                                                  \
    }                                                                \
  }
#else
#define luaC_condGC(L, c) \
  {                       \
    if (c) luaC_step(L);  \
  }
#endif
#define luaC_checkGC(L) luaC_condGC(L, G(L)->GCdebt > 0)

#define luaC_barrier(L, p, v)                                                           \
  {                                                                                     \
    if (valiswhite(v) && isblack(obj2gco(p))) luaC_barrier_(L, obj2gco(p), gcvalue(v)); \
  }

#define luaC_barrierback(L, p, v)                                               \
  {                                                                             \
    if (valiswhite(v) && isblack(obj2gco(p))) luaC_barrierback_(L, obj2gco(p)); \
  }

#define luaC_objbarrier(L, p, o)                                                              \
  {                                                                                           \
    if (iswhite(obj2gco(o)) && isblack(obj2gco(p))) luaC_barrier_(L, obj2gco(p), obj2gco(o)); \
  }

#define luaC_objbarrierback(L, p, o)                                                  \
  {                                                                                   \
    if (iswhite(obj2gco(o)) && isblack(obj2gco(p))) luaC_barrierback_(L, obj2gco(p)); \
  }

#define luaC_barrierproto(L, p, c)                        \
  {                                                       \
    if (isblack(obj2gco(p))) luaC_barrierproto_(L, p, c); \
  }

// The most passes over the weak-key tables one convergence took since a
// test set it to 0 (bounded whatever their entries).
extern int kuvo3_gc_ephemeron_passes_most;

LUAI_FUNC void luaC_freeallobjects(lua_State *L);
LUAI_FUNC void luaC_step(lua_State *L);
LUAI_FUNC void luaC_forcestep(lua_State *L);
LUAI_FUNC void luaC_runtilstate(lua_State *L, int statesmask);
LUAI_FUNC void luaC_fullgc(lua_State *L, int isemergency);
// Allocates (old size = basic type) and links a new object; list null
// means the list of all objects.
// A new object of sz bytes, charged as units (luaM_realloc_).
LUAI_FUNC GCObject *luaC_newobj(lua_State *L, int tt, size_t sz, size_t units, GCObject **list, int offset);
LUAI_FUNC void luaC_barrier_(lua_State *L, GCObject *o, GCObject *v);
LUAI_FUNC void luaC_barrierback_(lua_State *L, GCObject *o);
LUAI_FUNC void luaC_barrierproto_(lua_State *L, Proto *p, Closure *c);
LUAI_FUNC void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt);
LUAI_FUNC void luaC_checkupvalcolor(global_State *g, UpVal *uv);
LUAI_FUNC void luaC_changemode(lua_State *L, int mode);
// Generational mode between collections: null when no black object refers
// to an unmarked one, every gray object is on a list the next collection
// traverses and old objects trail every list; else what is wrong. For tests
// and the stress build (it visits every object).
LUAI_FUNC const char *luaC_checkgenerational(lua_State *L);
