#include "lang/lgc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lmem.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"

// Collector parameters.
#define GCSTEPSIZE 1600  // allocation that triggers a step; debt while stopped
#define GCSWEEPMAX 80    // objects (or string buckets) swept per step
#define GCSWEEPCOST 5    // work units of one swept object
#define GCFINALIZENUM 4  // queued finalizable objects handled per step
#define STEPMULADJ 200
#define PAUSEADJ 100
#define MINSTEPMUL 40

// Events looked up by the collector.
#define EVENT_GC 2
#define EVENT_MODE 3

// Colour bits that a sweep clears on survivors (the old bit belongs to the
// generational mode).
#define maskcolors (~(bit2mask(BLACKBIT, OLDBIT) | WHITEBITS))

#define makewhite(g, x) (gch(x)->marked = cast_byte((gch(x)->marked & maskcolors) | luaC_white(g)))
#define white2gray(x) resetbits(gch(x)->marked, WHITEBITS)
#define black2gray(x) resetbit(gch(x)->marked, BLACKBIT)

#define isfinalized(x) testbit(gch(x)->marked, FINALIZEDBIT)

#define markvalue(g, o)                                 \
  {                                                     \
    if (valiswhite(o)) reallymarkobject(g, gcvalue(o)); \
  }

#define markobject(g, t)                                             \
  {                                                                  \
    if ((t) && iswhite(obj2gco(t))) reallymarkobject(g, obj2gco(t)); \
  }

#define gnodelast(h) gnode(h, cast(size_t, sizenode(h)))

#define linktable(h, p) ((h)->gclist = *(p), *(p) = obj2gco(h))

static void reallymarkobject(global_State *g, GCObject *o);

// Metamethod lookup with the table's absent-event cache, as the
// interpreter does it.
static const TValue *gcfasttm(global_State *g, Table *mt, int event) {
  if (mt == nullptr || (mt->flags & (1u << event))) return nullptr;
  const TValue *tm = luaH_getstr(mt, g->tmname[event]);
  if (ttisnil(tm)) {
    mt->flags |= cast_byte(1u << event);
    return nullptr;
  }
  return tm;
}

// A key whose object is collected is marked dead but stays in its chain.
static void removeentry(Node *n) {
  if (valiswhite(gkey(n))) setdeadvalue(gkey(n));
}

// Is a value to be cleared from a weak table? Strings are values, never
// weak references, so they are marked instead.
static int iscleared(global_State *g, const TValue *o) {
  if (!iscollectable(o)) return 0;
  if (ttisstring(o)) {
    markobject(g, rawtsvalue(o));
    return 0;
  }
  return iswhite(gcvalue(o));
}

void luaC_barrier_(lua_State *L, GCObject *o, GCObject *v) {
  global_State *g = G(L);
  if (keepinvariant(g)) reallymarkobject(g, v);
  else makewhite(g, o);  // sweeping: no more barriers needed for o
}

void luaC_barrierback_(lua_State *L, GCObject *o) {
  global_State *g = G(L);
  black2gray(o);
  gco2t(o)->gclist = g->grayagain;
  g->grayagain = o;
}

void luaC_barrierproto_(lua_State *L, Proto *p, Closure *c) {
  global_State *g = G(L);
  if (p->cache == nullptr) {
    luaC_objbarrier(L, p, c);
  } else {
    black2gray(obj2gco(p));
    p->gclist = g->grayagain;
    g->grayagain = obj2gco(p);
  }
}

void luaC_checkupvalcolor(global_State *g, UpVal *uv) {
  GCObject *o = obj2gco(uv);
  if (isgray(o)) {
    if (keepinvariant(g)) {
      resetoldbit(o);
      gray2black(o);
      markvalue(g, uv->v);
    } else {
      makewhite(g, o);
    }
  }
}

GCObject *luaC_newobj(lua_State *L, int tt, size_t sz, size_t units, GCObject **list, int offset) {
  global_State *g = G(L);
  char *raw = static_cast<char *>(luaM_newobject(L, novariant(tt), sz, units));
  GCObject *o = obj2gco(raw + offset);
  if (list == nullptr) list = &g->allgc;
  gch(o)->marked = luaC_white(g);
  gch(o)->tt = cast_byte(tt);
  gch(o)->next = *list;
  *list = o;
  return o;
}

// Mark phase.

static void reallymarkobject(global_State *g, GCObject *o) {
  lu_mem size;
  white2gray(o);
  switch (gch(o)->tt) {
    case LUA_TSHRSTR:
    case LUA_TLNGSTR: size = sizestring(gco2ts(o)->len); break;
    case LUA_TUSERDATA: {
      Table *mt = gco2u(o)->metatable;
      markobject(g, mt);
      markobject(g, gco2u(o)->env);
      size = sizeudata(gco2u(o));
      break;
    }
    case LUA_TUPVAL: {
      UpVal *uv = gco2uv(o);
      markvalue(g, uv->v);
      if (uv->v != &uv->u.value) return;  // open upvalues stay gray
      size = sizeof(UpVal);
      break;
    }
    case LUA_TLCL:
      gco2lcl(o)->gclist = g->gray;
      g->gray = o;
      return;
    case LUA_TCCL:
      gco2ccl(o)->gclist = g->gray;
      g->gray = o;
      return;
    case LUA_TTABLE: linktable(gco2t(o), &g->gray); return;
    case LUA_TTHREAD:
      gco2th(o)->gclist = g->gray;
      g->gray = o;
      return;
    case LUA_TPROTO:
      gco2p(o)->gclist = g->gray;
      g->gray = o;
      return;
    default: return;
  }
  gray2black(o);
  g->GCmemtrav += size;
}

static void markmt(global_State *g) {
  for (int i = 0; i < LUA_NUMTAGS; i++) markobject(g, g->mt[i]);
}

static void markbeingfnz(global_State *g) {
  for (GCObject *o = g->tobefnz; o != nullptr; o = gch(o)->next) {
    makewhite(g, o);
    reallymarkobject(g, o);
  }
}

// Open upvalues of threads that were not marked are kept alive through
// their values when the upvalue itself is reachable.
static void remarkupvals(global_State *g) {
  for (UpVal *uv = g->uvhead.u.l.next; uv != &g->uvhead; uv = uv->u.l.next) {
    if (isgray(obj2gco(uv))) markvalue(g, uv->v);
  }
}

static void markroot(global_State *g) {
  g->gray = g->grayagain = nullptr;
  g->weak = g->allweak = g->ephemeron = nullptr;
  markobject(g, g->mainthread);
  markvalue(g, &g->l_registry);
  markmt(g);
  markbeingfnz(g);
}

static void traverseweakvalue(global_State *g, Table *h) {
  Node *limit = gnodelast(h);
  int hasclears = (h->sizearray > 0);  // array entries may be cleared
  for (Node *n = gnode(h, 0); n < limit; n++) {
    if (ttisnil(gval(n))) {
      removeentry(n);
    } else {
      markvalue(g, gkey(n));
      if (!hasclears && iscleared(g, gval(n))) hasclears = 1;
    }
  }
  if (hasclears) linktable(h, &g->weak);
  else linktable(h, &g->grayagain);
}

// Weak keys, strong values: a value is marked only when its key is.
static int traverseephemeron(global_State *g, Table *h) {
  int marked = 0;
  int hasclears = 0;
  int prop = 0;  // white keys with white values: must propagate again
  for (int i = 0; i < h->sizearray; i++) {
    if (valiswhite(&h->array[i])) {
      marked = 1;
      reallymarkobject(g, gcvalue(&h->array[i]));
    }
  }
  Node *limit = gnodelast(h);
  for (Node *n = gnode(h, 0); n < limit; n++) {
    if (ttisnil(gval(n))) {
      removeentry(n);
    } else if (iscleared(g, gkey(n))) {
      hasclears = 1;
      if (valiswhite(gval(n))) prop = 1;
    } else if (valiswhite(gval(n))) {
      marked = 1;
      reallymarkobject(g, gcvalue(gval(n)));
    }
  }
  if (prop) linktable(h, &g->ephemeron);
  else if (hasclears) linktable(h, &g->allweak);
  else linktable(h, &g->grayagain);
  return marked;
}

static void traversestrongtable(global_State *g, Table *h) {
  for (int i = 0; i < h->sizearray; i++) markvalue(g, &h->array[i]);
  Node *limit = gnodelast(h);
  for (Node *n = gnode(h, 0); n < limit; n++) {
    if (ttisnil(gval(n))) {
      removeentry(n);
    } else {
      markvalue(g, gkey(n));
      markvalue(g, gval(n));
    }
  }
}

static lu_mem traversetable(global_State *g, Table *h) {
  const TValue *mode = gcfasttm(g, h->metatable, EVENT_MODE);
  markobject(g, h->metatable);
  if (mode && ttisstring(mode)) {
    const char *weakkey = std::strchr(svalue(mode), 'k');
    const char *weakvalue = std::strchr(svalue(mode), 'v');
    if (weakkey || weakvalue) {
      black2gray(obj2gco(h));  // weak tables stay gray
      if (!weakkey) traverseweakvalue(g, h);
      else if (!weakvalue) traverseephemeron(g, h);
      else linktable(h, &g->allweak);
      return sizeof(Table) + sizeof(TValue) * h->sizearray + sizeof(Node) * cast(size_t, sizenode(h));
    }
  }
  traversestrongtable(g, h);
  return sizeof(Table) + sizeof(TValue) * h->sizearray + sizeof(Node) * cast(size_t, sizenode(h));
}

static lu_mem traverseproto(global_State *g, Proto *f) {
  if (f->cache && iswhite(obj2gco(f->cache))) f->cache = nullptr;  // the cache does not keep a closure alive
  markobject(g, f->source);
  for (int i = 0; i < f->sizek; i++) markvalue(g, &f->k[i]);
  for (int i = 0; i < f->sizeupvalues; i++) markobject(g, f->upvalues[i].name);
  for (int i = 0; i < f->sizep; i++) markobject(g, f->p[i]);
  for (int i = 0; i < f->sizelocvars; i++) markobject(g, f->locvars[i].varname);
  return sizeof(Proto) + sizeof(Instruction) * f->sizecode + sizeof(Proto *) * f->sizep + sizeof(TValue) * f->sizek +
         sizeof(int) * f->sizelineinfo + sizeof(LocVar) * f->sizelocvars + sizeof(Upvaldesc) * f->sizeupvalues;
}

static lu_mem traverseCclosure(global_State *g, CClosure *cl) {
  for (int i = 0; i < cl->nupvalues; i++) markvalue(g, &cl->upvalue[i]);
  return sizeCclosure(cl->nupvalues);
}

static lu_mem traverseLclosure(global_State *g, LClosure *cl) {
  markobject(g, cl->p);
  for (int i = 0; i < cl->nupvalues; i++) markobject(g, cl->upvals[i]);
  return sizeLclosure(cl->nupvalues);
}

static lu_mem traversestack(global_State *g, lua_State *th) {
  int n = 0;
  StkId o = th->stack;
  if (o == nullptr) return 1;  // stack not built yet
  for (; o < th->top; o++) markvalue(g, o);
  if (g->gcstate == GCSatomic) {
    // Final traversal: clear the dead part so no stale value is kept.
    StkId lim = th->stack + th->stacksize;
    for (; o < lim; o++) setnilvalue(o);
  } else {
    for (CallInfo *ci = &th->base_ci; ci != th->ci; ci = ci->next) n++;
  }
  return sizeof(lua_State) + sizeof(TValue) * th->stacksize + sizeof(CallInfo) * n;
}

static void propagatemark(global_State *g) {
  lu_mem size;
  GCObject *o = g->gray;
  gray2black(o);
  switch (gch(o)->tt) {
    case LUA_TTABLE: {
      Table *h = gco2t(o);
      g->gray = h->gclist;
      size = traversetable(g, h);
      break;
    }
    case LUA_TLCL: {
      LClosure *cl = gco2lcl(o);
      g->gray = cl->gclist;
      size = traverseLclosure(g, cl);
      break;
    }
    case LUA_TCCL: {
      CClosure *cl = gco2ccl(o);
      g->gray = cl->gclist;
      size = traverseCclosure(g, cl);
      break;
    }
    case LUA_TTHREAD: {
      // Threads are traversed again in the atomic step.
      lua_State *th = gco2th(o);
      g->gray = th->gclist;
      th->gclist = g->grayagain;
      g->grayagain = o;
      black2gray(o);
      size = traversestack(g, th);
      break;
    }
    case LUA_TPROTO: {
      Proto *p = gco2p(o);
      g->gray = p->gclist;
      size = traverseproto(g, p);
      break;
    }
    default: g->gray = nullptr; return;
  }
  g->GCmemtrav += size;
}

static void propagateall(global_State *g) {
  while (g->gray) propagatemark(g);
}

static void propagatelist(global_State *g, GCObject *l) {
  g->gray = l;
  propagateall(g);
}

// Weak tables stay gray and get no barrier, so all of them are traversed
// again here: an entry stored since their first traversal (a value under a
// live weak key, a new metatable) must be seen before entries are cleared.
static void retraversegrays(global_State *g) {
  GCObject *weak = g->weak;
  GCObject *grayagain = g->grayagain;
  GCObject *ephemeron = g->ephemeron;
  GCObject *allweak = g->allweak;
  g->weak = g->grayagain = g->ephemeron = g->allweak = nullptr;
  propagateall(g);
  propagatelist(g, grayagain);
  propagatelist(g, weak);
  propagatelist(g, ephemeron);
  propagatelist(g, allweak);
}

int kuvo3_gc_ephemeron_passes_most = 0;

// A weak-key table whose values are the keys of other entries (a chain of
// links) may have each pass mark only one more link, so that converging
// takes as many passes over the tables as the chain has links: the
// collection of every frame once went quadratic in a cart's entries.
// Past this many passes the tables still waiting keep all their values for
// this cycle, like strong tables; entries whose keys are unmarked are still
// cleared, so what the chain held goes in later cycles.
constexpr int EPHEMERON_PASSES_MAX = 16;

static void markephemeronvalues(global_State *g, Table *h) {
  for (int i = 0; i < h->sizearray; i++) markvalue(g, &h->array[i]);
  int hasclears = 0;
  Node *limit = gnodelast(h);
  for (Node *n = gnode(h, 0); n < limit; n++) {
    if (ttisnil(gval(n))) {
      removeentry(n);
    } else {
      if (iscleared(g, gkey(n))) hasclears = 1;
      markvalue(g, gval(n));
    }
  }
  if (hasclears) linktable(h, &g->allweak);
  else linktable(h, &g->grayagain);
}

static void convergeephemerons(global_State *g) {
  int changed;
  int passes = 0;
  do {
    GCObject *next = g->ephemeron;
    g->ephemeron = nullptr;
    changed = 0;
    bool strong = ++passes > EPHEMERON_PASSES_MAX;
    GCObject *w;
    while ((w = next) != nullptr) {
      next = gco2t(w)->gclist;
      if (strong) {
        markephemeronvalues(g, gco2t(w));
        propagateall(g);
        changed = 1;  // the marking may have reached more weak-key tables
      } else if (traverseephemeron(g, gco2t(w))) {
        propagateall(g);
        changed = 1;
      }
    }
  } while (changed);
  if (passes > kuvo3_gc_ephemeron_passes_most) kuvo3_gc_ephemeron_passes_most = passes;
}

// Clears entries with unmarked keys from the weak-key tables of list l up
// to f.
static void clearkeys(global_State *g, GCObject *l, GCObject *f) {
  for (; l != f; l = gco2t(l)->gclist) {
    Table *h = gco2t(l);
    Node *limit = gnodelast(h);
    for (Node *n = gnode(h, 0); n < limit; n++) {
      if (!ttisnil(gval(n)) && iscleared(g, gkey(n))) {
        setnilvalue(gval(n));
        removeentry(n);
      }
    }
  }
}

static void clearvalues(global_State *g, GCObject *l, GCObject *f) {
  for (; l != f; l = gco2t(l)->gclist) {
    Table *h = gco2t(l);
    for (int i = 0; i < h->sizearray; i++) {
      TValue *o = &h->array[i];
      if (iscleared(g, o)) setnilvalue(o);
    }
    Node *limit = gnodelast(h);
    for (Node *n = gnode(h, 0); n < limit; n++) {
      if (!ttisnil(gval(n)) && iscleared(g, gval(n))) {
        setnilvalue(gval(n));
        removeentry(n);
      }
    }
  }
}

// Sweep phase.

static void freeobj(lua_State *L, GCObject *o) {
  switch (gch(o)->tt) {
    case LUA_TPROTO: luaF_freeproto(L, gco2p(o)); break;
    case LUA_TLCL: luaM_freemem(L, o, sizeLclosure(gco2lcl(o)->nupvalues)); break;
    case LUA_TCCL: luaM_freemem(L, o, sizeCclosure(gco2ccl(o)->nupvalues)); break;
    case LUA_TUPVAL: luaF_freeupval(L, gco2uv(o)); break;
    case LUA_TTABLE: luaH_free(L, gco2t(o)); break;
    case LUA_TTHREAD: luaE_freethread(L, gco2th(o)); break;
    case LUA_TUSERDATA: luaM_freemem(L, o, sizeudata(gco2u(o))); break;
    case LUA_TSHRSTR:
      G(L)->strt.nuse--;
      luaM_freemem(L, o, sizestring(gco2ts(o)->len));
      break;
    case LUA_TLNGSTR: luaM_freemem(L, o, sizestring(gco2ts(o)->len)); break;
    default: break;
  }
}

static GCObject **sweeplist(lua_State *L, GCObject **p, lu_mem count);

#define sweepwholelist(L, p) sweeplist(L, p, MAX_LUMEM)

static void sweepthread(lua_State *L, lua_State *L1) {
  if (L1->stack == nullptr) return;
  sweepwholelist(L, &L1->openupval);
  luaE_freeCI(L1);
  if (G(L)->gckind != KGC_EMERGENCY) luaD_shrinkstack(L1);
}

// Frees dead objects of a list and whitens the live ones; returns where
// to go on, or null at the end of the list.
static GCObject **sweeplist(lua_State *L, GCObject **p, lu_mem count) {
  global_State *g = G(L);
  int ow = otherwhite(g);
  int toclear, toset, tostop;
  if (isgenerational(g)) {
    // Survivors keep their colour and become old. New objects only ever
    // join a list at its head, so the old ones form its tail, which a
    // minor collection leaves alone.
    toclear = ~0;
    toset = bitmask(OLDBIT);
    tostop = bitmask(OLDBIT);
  } else {
    toclear = maskcolors;
    toset = luaC_white(g);
    tostop = 0;
  }
  while (*p != nullptr && count-- > 0) {
    GCObject *curr = *p;
    int marked = gch(curr)->marked;
    if (isdeadm(ow, marked)) {
      *p = gch(curr)->next;
      freeobj(L, curr);
    } else {
      if (testbits(marked, tostop)) return nullptr;
      if (gch(curr)->tt == LUA_TTHREAD) sweepthread(L, gco2th(curr));
      gch(curr)->marked = cast_byte((marked & toclear) | toset);
      p = &gch(curr)->next;
    }
  }
  return (*p == nullptr) ? nullptr : p;
}

static GCObject **sweeptolive(lua_State *L, GCObject **p, int *n) {
  GCObject **old = p;
  int i = 0;
  do {
    i++;
    p = sweeplist(L, p, 1);
  } while (p == old);
  if (n) *n += i;
  return p;
}

// Shrinks the string table and frees the text buffer after a cycle.
static void checkSizes(lua_State *L) {
  global_State *g = G(L);
  if (g->gckind != KGC_EMERGENCY) {
    int hs = g->strt.size / 2;
    if (g->strt.nuse < static_cast<lu_int32>(hs)) luaS_resize(L, hs);
    luaZ_freebuffer(L, &g->buff);
  }
}

// Finalizable objects: separated when their metatable gets "__gc", queued
// when unreachable, then returned to the list of all objects without any
// call. No script code ever runs from the collector.

static void handlefinalizable(lua_State *L) {
  global_State *g = G(L);
  GCObject *o = g->tobefnz;
  g->tobefnz = gch(o)->next;
  gch(o)->next = g->allgc;
  g->allgc = o;
  resetbit(gch(o)->marked, SEPARATED);
  resetoldbit(o);
  // Outside marking it becomes plain white, so the next cycle frees it
  // when nothing refers to it.
  if (issweepphase(g) || g->gcstate == GCSpause) makewhite(g, o);
  Table *mt =
      gch(o)->tt == LUA_TTABLE ? gco2t(o)->metatable : (gch(o)->tt == LUA_TUSERDATA ? gco2u(o)->metatable : nullptr);
  (void)gcfasttm(g, mt, EVENT_GC);  // looked up, never called
}

static void handleallfinalizable(lua_State *L) {
  while (G(L)->tobefnz) handlefinalizable(L);
}

static void separatetobefnz(lua_State *L, int all) {
  global_State *g = G(L);
  GCObject **p = &g->finobj;
  GCObject **lastnext = &g->tobefnz;
  while (*lastnext != nullptr) lastnext = &gch(*lastnext)->next;
  GCObject *curr;
  while ((curr = *p) != nullptr) {
    if (!(iswhite(curr) || all)) {
      p = &gch(curr)->next;
    } else {
      l_setbit(gch(curr)->marked, FINALIZEDBIT);
      *p = gch(curr)->next;
      gch(curr)->next = *lastnext;
      *lastnext = curr;
      lastnext = &gch(curr)->next;
    }
  }
}

void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt) {
  global_State *g = G(L);
  if (testbit(gch(o)->marked, SEPARATED) || isfinalized(o) || gcfasttm(g, mt, EVENT_GC) == nullptr) return;
  // The object is found by a walk from the newest object: one made long
  // ago is behind every object made since, so the walk is charged by its
  // steps (one setmetatable on each of many old tables went quadratic).
  GCObject **p;
  long steps = 1;
  for (p = &g->allgc; *p != o; p = &gch(*p)->next) steps++;
  kuvo3_core_charge_steps(steps);
  *p = gch(o)->next;
  if (g->sweepgc == &gch(o)->next) g->sweepgc = p;  // the sweep goes on past o
  gch(o)->next = g->finobj;
  g->finobj = o;
  l_setbit(gch(o)->marked, SEPARATED);
  if (!keepinvariant(g)) makewhite(g, o);
  else resetoldbit(o);
}

// Cycle control.

static void setpause(global_State *g, l_mem estimate) {
  estimate = estimate / PAUSEADJ;
  if (estimate <= 0) estimate = 1;
  l_mem threshold = (g->gcpause < MAX_LMEM / estimate) ? estimate * g->gcpause : MAX_LMEM;
  l_mem debt = static_cast<l_mem>(gettotalbytes(g)) - threshold;
  luaE_setdebt(g, debt);
}

static int entersweep(lua_State *L) {
  global_State *g = G(L);
  int n = 0;
  g->gcstate = GCSsweepstring;
  g->sweepstrgc = 0;
  g->sweepfin = sweeptolive(L, &g->finobj, &n);
  g->sweepgc = sweeptolive(L, &g->allgc, &n);
  return n;
}

static l_mem atomic(lua_State *L) {
  global_State *g = G(L);
  l_mem work = -static_cast<l_mem>(g->GCmemtrav);
  g->gcstate = GCSatomic;
  markobject(g, L);  // the running thread
  markvalue(g, &g->l_registry);
  markmt(g);
  remarkupvals(g);
  propagateall(g);
  work += static_cast<l_mem>(g->GCmemtrav);
  retraversegrays(g);
  work -= static_cast<l_mem>(g->GCmemtrav);
  convergeephemerons(g);
  clearvalues(g, g->weak, nullptr);
  clearvalues(g, g->allweak, nullptr);
  GCObject *origweak = g->weak;
  GCObject *origall = g->allweak;
  separatetobefnz(L, 0);
  markbeingfnz(g);
  propagateall(g);
  convergeephemerons(g);
  clearkeys(g, g->ephemeron, nullptr);
  clearkeys(g, g->allweak, nullptr);
  clearvalues(g, g->weak, origweak);
  clearvalues(g, g->allweak, origall);
  g->currentwhite = cast_byte(otherwhite(g));
  work += static_cast<l_mem>(g->GCmemtrav);
  return work;
}

static lu_mem singlestep(lua_State *L) {
  global_State *g = G(L);
  switch (g->gcstate) {
    case GCSpause: {
      g->GCmemtrav = static_cast<lu_mem>(g->strt.size) * sizeof(GCObject *);
      markroot(g);
      g->gcstate = GCSpropagate;
      return g->GCmemtrav;
    }
    case GCSpropagate: {
      if (g->gray) {
        lu_mem oldtrav = g->GCmemtrav;
        propagatemark(g);
        return g->GCmemtrav - oldtrav;
      }
      g->gcstate = GCSatomic;
      g->GCestimate = g->GCmemtrav;
      l_mem work = atomic(L);
      if (work < 0) work = 0;
      g->GCestimate += static_cast<lu_mem>(work);
      int sw = entersweep(L);
      return static_cast<lu_mem>(work) + static_cast<lu_mem>(sw) * GCSWEEPCOST;
    }
    case GCSsweepstring: {
      int i;
      for (i = 0; i < GCSWEEPMAX && g->sweepstrgc + i < g->strt.size; i++)
        sweepwholelist(L, &g->strt.hash[g->sweepstrgc + i]);
      g->sweepstrgc += i;
      if (g->sweepstrgc >= g->strt.size) g->gcstate = GCSsweepudata;
      return static_cast<lu_mem>(i) * GCSWEEPCOST;
    }
    case GCSsweepudata: {
      if (g->sweepfin) {
        g->sweepfin = sweeplist(L, g->sweepfin, GCSWEEPMAX);
        return GCSWEEPMAX * GCSWEEPCOST;
      }
      g->gcstate = GCSsweep;
      return 0;
    }
    case GCSsweep: {
      if (g->sweepgc) {
        g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX);
        return GCSWEEPMAX * GCSWEEPCOST;
      }
      GCObject *mt = obj2gco(g->mainthread);
      sweeplist(L, &mt, 1);  // the main thread is in no list
      checkSizes(L);
      g->gcstate = GCSpause;
      return GCSWEEPCOST;
    }
    default: return 0;
  }
}

void luaC_runtilstate(lua_State *L, int statesmask) {
  global_State *g = G(L);
  while (!testbit(statesmask, g->gcstate)) singlestep(L);
}

static void incstep(lua_State *L) {
  global_State *g = G(L);
  l_mem debt = g->GCdebt;
  int stepmul = g->gcstepmul;
  if (stepmul < MINSTEPMUL) stepmul = MINSTEPMUL;
  debt = (debt / STEPMULADJ) + 1;
  debt = (debt < MAX_LMEM / stepmul) ? debt * stepmul : MAX_LMEM;
  do {
    lu_mem work = singlestep(L);
    debt -= static_cast<l_mem>(work);
  } while (debt > -GCSTEPSIZE && g->gcstate != GCSpause);
  if (g->gcstate == GCSpause) {
    setpause(g, static_cast<l_mem>(g->GCestimate));
  } else {
    debt = (debt / stepmul) * STEPMULADJ;
    luaE_setdebt(g, debt);
  }
}

// Generational mode rests in the propagate state between collections,
// with every survivor old and black (threads, weak tables and open upvalues
// gray, on the lists that the next atomic step traverses again). A minor
// collection marks from those lists and the barriers' gray objects, and
// sweeps only the young objects; a major one is a full collection, run
// when the total grew past the major increment over the live estimate.
static void generationalcollection(lua_State *L) {
  global_State *g = G(L);
  if (g->GCestimate == 0) {  // a major collection is due
    luaC_fullgc(L, 0);
    g->GCestimate = gettotalbytes(g);
  } else {
    lu_mem estimate = g->GCestimate;  // the atomic step overwrites it
    g->GCmemtrav = 0;
    luaC_runtilstate(L, bitmask(GCSpause));
    g->gcstate = GCSpropagate;  // no new roots: the old objects stay marked
#if defined(KUVO3_GC_STRESS)
    if (const char *fault = luaC_checkgenerational(L)) {
      std::fprintf(stderr, "generational collector: %s\n", fault);
      std::abort();
    }
#endif
    if (gettotalbytes(g) > (estimate / 100) * static_cast<lu_mem>(g->gcmajorinc)) g->GCestimate = 0;
    else g->GCestimate = estimate;
  }
  setpause(g, static_cast<l_mem>(gettotalbytes(g)));
}

void luaC_forcestep(lua_State *L) {
  global_State *g = G(L);
  if (isgenerational(g)) generationalcollection(L);
  else incstep(L);
  for (int i = 0; g->tobefnz && (i < GCFINALIZENUM || g->gcstate == GCSpause); i++) handlefinalizable(L);
}

void luaC_step(lua_State *L) {
  global_State *g = G(L);
  if (g->gcrunning) luaC_forcestep(L);
  else luaE_setdebt(g, -GCSTEPSIZE);
}

void luaC_fullgc(lua_State *L, int isemergency) {
  global_State *g = G(L);
  int origkind = g->gckind;
  if (isemergency) {
    g->gckind = KGC_EMERGENCY;
  } else {
    g->gckind = KGC_NORMAL;
    handleallfinalizable(L);
  }
  if (keepinvariant(g)) {
    // Marking: sweep everything back to white (nothing dies, the white
    // has not changed).
    entersweep(L);
  }
  luaC_runtilstate(L, bitmask(GCSpause));
  luaC_runtilstate(L, ~bitmask(GCSpause));
  luaC_runtilstate(L, bitmask(GCSpause));
  // Generational mode rests in propagate, with the roots marked anew.
  if (origkind == KGC_GEN) luaC_runtilstate(L, bitmask(GCSpropagate));
  g->gckind = cast_byte(origkind);
  setpause(g, static_cast<l_mem>(gettotalbytes(g)));
  if (!isemergency) handleallfinalizable(L);
  g->gcstressdebt = g->GCdebt;
}

void luaC_changemode(lua_State *L, int mode) {
  global_State *g = G(L);
  if (mode == g->gckind) return;
  if (mode == KGC_GEN) {
    // The cycle in progress goes on marking; its sweep is the first minor
    // one and makes every survivor old.
    luaC_runtilstate(L, bitmask(GCSpropagate));
    g->GCestimate = gettotalbytes(g);
    g->gckind = KGC_GEN;
  } else {
    // A whole sweep turns every object white and young again; the white
    // has not changed, so nothing live is freed.
    g->gckind = KGC_NORMAL;
    entersweep(L);
    luaC_runtilstate(L, ~(bitmask(GCSsweepstring) | bitmask(GCSsweepudata) | bitmask(GCSsweep)));
  }
}

void luaC_freeallobjects(lua_State *L) {
  global_State *g = G(L);
  separatetobefnz(L, 1);
  handleallfinalizable(L);
  g->currentwhite = WHITEBITS;  // every object now looks dead, fixed ones too
  g->gckind = KGC_NORMAL;
  sweepwholelist(L, &g->finobj);
  sweepwholelist(L, &g->allgc);
  for (int i = 0; i < g->strt.size; i++) sweepwholelist(L, &g->strt.hash[i]);
}

// Invariant checker of the generational mode (tests and the stress build).

namespace {

struct GenCheck {
  global_State *g;
  std::unordered_set<const GCObject *> listed;  // objects on a gray list
  const char *fault = nullptr;

  // White and collectable: fixed objects are never freed, so a pointer to
  // one is sound whatever its colour.
  bool unmarked(const GCObject *o) const { return o != nullptr && iswhite(o) && !testbit(gch(o)->marked, FIXEDBIT); }
  void ref(const GCObject *o, const char *what) {
    if (fault == nullptr && unmarked(o)) fault = what;
  }
  void refv(const TValue *v, const char *what) {
    if (iscollectable(v)) ref(gcvalue(v), what);
  }

  static GCObject *gclistof(GCObject *o) {
    switch (gch(o)->tt) {
      case LUA_TTABLE: return gco2t(o)->gclist;
      case LUA_TLCL: return gco2lcl(o)->gclist;
      case LUA_TCCL: return gco2ccl(o)->gclist;
      case LUA_TTHREAD: return gco2th(o)->gclist;
      case LUA_TPROTO: return gco2p(o)->gclist;
      default: return nullptr;
    }
  }
  void collect(GCObject *l) {
    for (; l != nullptr; l = gclistof(l)) listed.insert(l);
  }

  // A black object refers to no unmarked object.
  void black(GCObject *o) {
    switch (gch(o)->tt) {
      case LUA_TTABLE: {
        Table *h = gco2t(o);
        ref(obj2gco(h->metatable), "black table with an unmarked metatable");
        for (int i = 0; i < h->sizearray; i++) refv(&h->array[i], "black table with an unmarked array value");
        for (Node *n = gnode(h, 0); n < gnodelast(h); n++) {
          if (ttisnil(gval(n))) continue;
          refv(gkey(n), "black table with an unmarked key");
          refv(gval(n), "black table with an unmarked value");
        }
        break;
      }
      case LUA_TUSERDATA:
        ref(obj2gco(gco2u(o)->metatable), "black userdata with an unmarked metatable");
        ref(obj2gco(gco2u(o)->env), "black userdata with an unmarked user value");
        break;
      case LUA_TUPVAL: refv(gco2uv(o)->v, "black upvalue with an unmarked value"); break;
      case LUA_TLCL: {
        LClosure *cl = gco2lcl(o);
        ref(obj2gco(cl->p), "black closure with an unmarked prototype");
        for (int i = 0; i < cl->nupvalues; i++) ref(obj2gco(cl->upvals[i]), "black closure with an unmarked upvalue");
        break;
      }
      case LUA_TCCL: {
        CClosure *cl = gco2ccl(o);
        for (int i = 0; i < cl->nupvalues; i++) refv(&cl->upvalue[i], "black native closure with an unmarked upvalue");
        break;
      }
      case LUA_TPROTO: {
        Proto *f = gco2p(o);
        ref(obj2gco(f->cache), "black prototype caching an unmarked closure");
        ref(obj2gco(f->source), "black prototype with an unmarked source");
        for (int i = 0; i < f->sizek; i++) refv(&f->k[i], "black prototype with an unmarked constant");
        for (int i = 0; i < f->sizeupvalues; i++)
          ref(obj2gco(f->upvalues[i].name), "black prototype with an unmarked name");
        for (int i = 0; i < f->sizep; i++) ref(obj2gco(f->p[i]), "black prototype with an unmarked child");
        for (int i = 0; i < f->sizelocvars; i++)
          ref(obj2gco(f->locvars[i].varname), "black prototype with an unmarked name");
        break;
      }
      case LUA_TTHREAD:
        if (fault == nullptr) fault = "black thread (threads have no barrier and must stay gray)";
        break;
      default: break;
    }
  }

  void object(GCObject *o) {
    if (fault != nullptr) return;
    if (isdead(g, o)) {
      fault = "dead object left unswept";
    } else if (isblack(o)) {
      black(o);
    } else if (isgray(o) && gch(o)->tt != LUA_TUPVAL && gch(o)->tt != LUA_TSHRSTR && gch(o)->tt != LUA_TLNGSTR &&
               gch(o)->tt != LUA_TUSERDATA && listed.count(o) == 0) {
      fault = "gray object on no list the next collection traverses";
    }
  }

  // Old objects form the tail of a list: a young one after an old one
  // would never be swept by a minor collection.
  void list(GCObject *l) {
    bool seen_old = false;
    for (; l != nullptr && fault == nullptr; l = gch(l)->next) {
      if (isold(l)) seen_old = true;
      else if (seen_old) fault = "young object behind an old one";
      object(l);
    }
  }
};

}  // namespace

const char *luaC_checkgenerational(lua_State *L) {
  global_State *g = G(L);
  if (!isgenerational(g)) return nullptr;
  if (g->gcstate != GCSpropagate) return "collector not resting in the propagate state";
  GenCheck c;
  c.g = g;
  c.collect(g->gray);
  c.collect(g->grayagain);
  c.collect(g->weak);
  c.collect(g->allweak);
  c.collect(g->ephemeron);
  c.list(g->allgc);
  c.list(g->finobj);
  for (int i = 0; i < g->strt.size; i++) c.list(g->strt.hash[i]);
  for (GCObject *o = g->tobefnz; o != nullptr && c.fault == nullptr; o = gch(o)->next) c.object(o);
  c.object(obj2gco(g->mainthread));
  return c.fault;
}
