/*
 * Creates and frees closures, upvalues and prototypes, and tracks open upvalues. An open upvalue
 * points at a live stack slot. It sits on two lists: its thread's openupval list, sorted from the
 * highest slot down, and the global doubly linked list headed by uvhead. luaF_findupval hands out
 * one upvalue per slot, so closures capturing the same local share it. luaF_close must run before
 * slots at or above a level are discarded. It copies each value into its upvalue and moves the
 * upvalue onto allgc.
 */
#include "lang/lfunc.h"

#include "lang/lgc.h"
#include "lang/lmem.h"
#include "lang/lstate.h"

Closure *luaF_newCclosure(lua_State *L, int n) {
  Closure *c = &luaC_newobj(L, LUA_TCCL, sizeCclosure(n), unitsCclosure(n), nullptr, 0)->cl;
  c->c.nupvalues = cast_byte(n);
  return c;
}

Closure *luaF_newLclosure(lua_State *L, int n) {
  Closure *c = &luaC_newobj(L, LUA_TLCL, sizeLclosure(n), unitsLclosure(n), nullptr, 0)->cl;
  c->l.p = nullptr;
  c->l.nupvalues = cast_byte(n);
  while (n--) c->l.upvals[n] = nullptr;
  return c;
}

UpVal *luaF_newupval(lua_State *L) {
  UpVal *uv = &luaC_newobj(L, LUA_TUPVAL, sizeof(UpVal), luaM_units<UpVal>(), nullptr, 0)->uv;
  // A closed upvalue points at its own value; v == &u.value is the test for "closed" used
  // elsewhere.
  uv->v = &uv->u.value;
  setnilvalue(uv->v);
  return uv;
}

UpVal *luaF_findupval(lua_State *L, StkId level) {
  global_State *g = G(L);
  GCObject **pp = &L->openupval;
  UpVal *p;
  // The walk stops at the first upvalue below level. With open slots 7, 5 and 2, a search for 4
  // passes 7 and 5 and inserts before 2.
  while (*pp != nullptr && (p = gco2uv(*pp))->v >= level) {
    if (p->v == level) {
      // Dead but not yet swept: flipping its white keeps the sweep from freeing a reused upvalue.
      if (isdead(g, obj2gco(p))) changewhite(obj2gco(p));  // revive it
      return p;
    }
    pp = &p->next;
  }
  // Not found: a new upvalue, linked in its sorted place.
  UpVal *uv = &luaC_newobj(L, LUA_TUPVAL, sizeof(UpVal), luaM_units<UpVal>(), pp, 0)->uv;
  uv->v = level;
  uv->u.l.prev = &g->uvhead;
  uv->u.l.next = g->uvhead.u.l.next;
  uv->u.l.next->u.l.prev = uv;
  g->uvhead.u.l.next = uv;
  return uv;
}

static void unlinkupval(UpVal *uv) {
  uv->u.l.next->u.l.prev = uv->u.l.prev;
  uv->u.l.prev->u.l.next = uv->u.l.next;
}

void luaF_freeupval(lua_State *L, UpVal *uv) {
  // Only open upvalues are on the uvhead list.
  if (uv->v != &uv->u.value) unlinkupval(uv);  // still open
  luaM_free(L, uv);
}

void luaF_close(lua_State *L, StkId level) {
  global_State *g = G(L);
  UpVal *uv;
  while (L->openupval != nullptr && (uv = gco2uv(L->openupval))->v >= level) {
    GCObject *o = obj2gco(uv);
    L->openupval = uv->next;
    if (isdead(g, o)) {
      luaF_freeupval(L, uv);
    } else {
      unlinkupval(uv);
      // Copy first, then redirect v, or the value is lost.
      setobj(L, &uv->u.value, uv->v);
      uv->v = &uv->u.value;
      // Open upvalues were only on the thread's list; allgc lets the main sweep free them later.
      gch(o)->next = g->allgc;  // joins the list of all objects
      g->allgc = o;
      luaC_checkupvalcolor(g, uv);
    }
  }
}

Proto *luaF_newproto(lua_State *L) {
  Proto *f = &luaC_newobj(L, LUA_TPROTO, sizeof(Proto), luaM_units<Proto>(), nullptr, 0)->p;
  f->k = nullptr;
  f->sizek = 0;
  f->p = nullptr;
  f->sizep = 0;
  f->code = nullptr;
  f->cache = nullptr;
  f->sizecode = 0;
  f->lineinfo = nullptr;
  f->sizelineinfo = 0;
  f->upvalues = nullptr;
  f->sizeupvalues = 0;
  f->numparams = 0;
  f->is_vararg = 0;
  f->maxstacksize = 0;
  f->locvars = nullptr;
  f->sizelocvars = 0;
  f->linedefined = 0;
  f->lastlinedefined = 0;
  f->source = nullptr;
  f->gclist = nullptr;
  return f;
}

void luaF_freeproto(lua_State *L, Proto *f) {
  luaM_freearray(L, f->code, f->sizecode);
  luaM_freearray(L, f->p, f->sizep);
  luaM_freearray(L, f->k, f->sizek);
  luaM_freearray(L, f->lineinfo, f->sizelineinfo);
  luaM_freearray(L, f->locvars, f->sizelocvars);
  luaM_freearray(L, f->upvalues, f->sizeupvalues);
  luaM_free(L, f);
}

const char *luaF_getlocalname(const Proto *f, int local_number, int pc) {
  // locvars are ordered by startpc, and local_number counts active ones from 1. With a [0,10), b
  // [2,5), c [6,10), pc 7 and n 2, the result is c.
  for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
    if (pc < f->locvars[i].endpc) {  // active
      local_number--;
      if (local_number == 0) return getstr(f->locvars[i].varname);
    }
  }
  return nullptr;
}
