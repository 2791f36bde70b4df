#include "lang/ltable.h"

#include <climits>
#include <cstring>

#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/lmem.h"
#include "lang/lstate.h"
#include "lang/lstring.h"

// Largest log2 of a hash part, and of the array-size slices counted by a
// rehash.
#define MAXBITS 30

// The array and node limits of the console (8-byte values, 20-byte nodes).
#define MAXARRAYSIZE 0x1ffffffe
#define MAXNODECOUNT 0xccccccb

// The last-resort scan of the border search probes at most this many keys:
// every whole number a 16.16 key can hold.
#define MAXBORDERPROBES 65536

static Node dummynode_ = {{NILCONSTANT}, {{NILCONSTANT}, nullptr}};
#define dummynode (&dummynode_)
#define isdummy(n) ((n) == dummynode)

int luaH_isdummy(const Node *n) { return isdummy(n); }

#define hashpow2(t, n) (gnode(t, lmod((n), sizenode(t))))
#define hashstr(t, str) hashpow2(t, (str)->hash)
#define hashboolean(t, p) hashpow2(t, p)
#define hashmod(t, n) (gnode(t, ((n) % ((sizenode(t) - 1) | 1))))

static Node *hashpointer(const Table *t, const void *p) {
  uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  return hashmod(t, v);
}

static Node *hashnum(const Table *t, lua_Number n) {
  if (n == INT32_MIN) return gnode(t, 0);
  uint32_t v = n >= 0 ? static_cast<uint32_t>(n) : static_cast<uint32_t>(-n);
  return hashmod(t, v);
}

static unsigned int longstrhash(TString *ts) {
  if (!ts->extra) {  // computed on first use, seeded by the state's seed
    ts->hash = luaS_hash(getstr(ts), ts->len, ts->hash);
    ts->extra = 1;
  }
  return ts->hash;
}

Node *luaH_mainposition(const Table *t, const TValue *key) {
  switch (ttype(key)) {
    case LUA_TNUMBER: return hashnum(t, nvalue(key));
    case LUA_TLNGSTR: return hashpow2(t, longstrhash(rawtsvalue(key)));
    case LUA_TSHRSTR: return hashstr(t, rawtsvalue(key));
    case LUA_TBOOLEAN: return hashboolean(t, bvalue(key));
    case LUA_TLIGHTUSERDATA: return hashpointer(t, pvalue(key));
    case LUA_TLCF: return hashpointer(t, reinterpret_cast<const void *>(fvalue(key)));
    default: return hashpointer(t, gcvalue(key));
  }
}
#define mainposition luaH_mainposition

// b is a key whose main position was just found, so a long string's hash is
// known on both sides and tells most unequal ones apart without a compare.
static bool rawequalkey(const TValue *a, const TValue *b) {
  if (rttype(a) != rttype(b)) return false;
  switch (ttype(a)) {
    case LUA_TNIL: return true;
    case LUA_TNUMBER: return nvalue(a) == nvalue(b);
    case LUA_TBOOLEAN: return bvalue(a) == bvalue(b);
    case LUA_TLIGHTUSERDATA: return pvalue(a) == pvalue(b);
    case LUA_TLCF: return fvalue(a) == fvalue(b);
    case LUA_TSHRSTR: return eqshrstr(rawtsvalue(a), rawtsvalue(b));
    case LUA_TLNGSTR: {
      TString *x = rawtsvalue(a), *y = rawtsvalue(b);
      return x == y || (x->hash == y->hash && luaS_eqlngstr(x, y));
    }
    default: return gcvalue(a) == gcvalue(b);
  }
}

// The plain array index of a key, or 0 when it is no array index.
static int arrayindex(const TValue *key) {
  if (ttisnumber(key) && luaH_isarrayindex(nvalue(key))) return nvalue(key) >> 16;
  return 0;
}

// Position of a traversal key: array slots first, then nodes.
static int findindex(lua_State *L, Table *t, StkId key) {
  if (ttisnil(key)) return -1;
  int i = arrayindex(key);
  if (0 < i && i <= t->sizearray) return i - 1;
  Node *n = mainposition(t, key);
  for (long steps = 1;; steps++) {
    // A dead key still matches its own collectable object.
    if (rawequalkey(gkey(n), key) ||
        (ttisdeadkey(gkey(n)) && iscollectable(key) && deadvalue(gkey(n)) == gcvalue(key))) {
      kuvo3_core_charge_steps(steps);
      int idx = static_cast<int>(n - gnode(t, 0));
      return idx + t->sizearray;
    }
    n = gnext(n);
    if (n == nullptr) luaG_runerror(L, "invalid key to 'next'");
  }
}

// Weight of slots of each part, as the core charges them.
static uint64_t slots_weight(int array_slots, int hash_slots) {
  return static_cast<uint64_t>(array_slots) * KUVO3_VALUE_WEIGHT +
         static_cast<uint64_t>(hash_slots) * KUVO3_HASH_SLOT_WEIGHT;
}

// The empty slots stepped over are charged by their weight: a table emptied
// of all but its last key has next() look at every slot on each call.
static int tablenext(lua_State *L, Table *t, StkId key) {
  int i = findindex(L, t, key);
  int from = ++i;
  for (; i < t->sizearray; i++) {
    if (!ttisnil(&t->array[i])) {
      kuvo3_core_charge_weight(slots_weight(i - from, 0));
      setnvalue(key, static_cast<lua_Number>(static_cast<uint32_t>(i + 1) << 16));
      setobj2s(L, key + 1, &t->array[i]);
      return 1;
    }
  }
  int skipped = i - from;
  from = i -= t->sizearray;
  for (; i < sizenode(t); i++) {
    if (!ttisnil(gval(gnode(t, i)))) {
      kuvo3_core_charge_weight(slots_weight(skipped, i - from));
      setobj2s(L, key, gkey(gnode(t, i)));
      setobj2s(L, key + 1, gval(gnode(t, i)));
      return 1;
    }
  }
  kuvo3_core_charge_weight(slots_weight(skipped, i - from));
  return 0;
}

int luaH_next(lua_State *L, Table *t, StkId key) { return tablenext(L, t, key); }

int luaH_next_kuvo3_all(lua_State *L, Table *t, StkId key) { return tablenext(L, t, key); }

// Rehash.

// Chooses the largest power of two n such that more than half of the
// slots 1..n would be in use; returns the keys that would go there.
static int computesizes(const int nums[], int *narray) {
  int a = 0;
  int na = 0;
  int n = 0;
  long long twotoi = 1;
  for (int i = 0; twotoi / 2 < *narray; i++, twotoi *= 2) {
    if (nums[i] > 0) {
      a += nums[i];
      if (a > twotoi / 2) {
        n = static_cast<int>(twotoi);
        na = a;
      }
    }
    if (a == *narray) break;
  }
  *narray = n;
  return na;
}

static int countint(const TValue *key, int *nums) {
  int k = arrayindex(key);
  if (k != 0) {
    nums[luaO_ceillog2(static_cast<unsigned int>(k))]++;
    return 1;
  }
  return 0;
}

static int numusearray(const Table *t, int *nums) {
  int ause = 0;
  int i = 1;
  long long ttlg = 1;
  for (int lg = 0; lg <= MAXBITS; lg++, ttlg *= 2) {
    int lc = 0;
    long long lim = ttlg;
    if (lim > t->sizearray) {
      lim = t->sizearray;
      if (i > lim) break;
    }
    for (; i <= lim; i++) {
      if (!ttisnil(&t->array[i - 1])) lc++;
    }
    nums[lg] += lc;
    ause += lc;
  }
  return ause;
}

static int numusehash(const Table *t, int *nums, int *pnasize) {
  int totaluse = 0;
  int ause = 0;
  int i = sizenode(t);
  while (i--) {
    Node *n = &t->node[i];
    if (!ttisnil(gval(n))) {
      ause += countint(gkey(n), nums);
      totaluse++;
    }
  }
  *pnasize += ause;
  return totaluse;
}

static void setarrayvector(lua_State *L, Table *t, int size) {
  luaM_reallocvector(L, t->array, t->sizearray, size, TValue);
  for (int i = t->sizearray; i < size; i++) setnilvalue(&t->array[i]);
  t->sizearray = size;
}

static void setnodevector(lua_State *L, Table *t, int size) {
  int lsize;
  if (size == 0) {
    t->node = dummynode;
    lsize = 0;
  } else {
    lsize = luaO_ceillog2(static_cast<unsigned int>(size));
    if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
    size = twoto(lsize);
    if (size > MAXNODECOUNT) luaM_toobig(L);
    Node *nodes = luaM_newvector(L, size, Node);
    for (int i = 0; i < size; i++) {
      Node *n = &nodes[i];
      gnext(n) = nullptr;
      setnilvalue(gkey(n));
      setnilvalue(gval(n));
    }
    t->node = nodes;
  }
  t->lsizenode = cast_byte(lsize);
  t->lastfree = gnode(t, size);  // every position is free
}

void luaH_resize(lua_State *L, Table *t, int nasize, int nhsize) {
  int oldhsize = t->lsizenode;
  Node *nold = t->node;
  if (nasize > t->sizearray) {
    if (nasize > MAXARRAYSIZE) luaM_toobig(L);
    setarrayvector(L, t, nasize);
  }
  // The array part never shrinks.
  setnodevector(L, t, nhsize);
  // The old keys are all different, so none is looked for before it is
  // put in (the search would walk a chain of keys that share a position,
  // once for each of them); the nodes end up where luaH_set puts them.
  for (int i = twoto(oldhsize) - 1; i >= 0; i--) {
    Node *old = nold + i;
    if (!ttisnil(gval(old))) {
      const TValue *key = gkey(old);
      int k = arrayindex(key);
      TValue *cell = 0 < k && k <= t->sizearray ? &t->array[k - 1] : luaH_newkey(L, t, key);
      setobjt2t(L, cell, gval(old));
    }
  }
  if (!isdummy(nold)) luaM_freearray(L, nold, static_cast<size_t>(twoto(oldhsize)));
}

void luaH_resizearray(lua_State *L, Table *t, int nasize) {
  int nsize = isdummy(t->node) ? 0 : sizenode(t);
  luaH_resize(L, t, nasize, nsize);
}

static int slots_of(const Table *t) { return t->sizearray + (isdummy(t->node) ? 0 : sizenode(t)); }

// Counting the keys looks at every slot of both parts. A rehash that grows
// the table is paid by the keys put in since the last one; one that does
// not (a full hash part that gains a key as it loses one, beside a large
// array part) may come on every new key, and is charged by the weight of
// the slots it looked at, like any work that grows with its operands.
static void rehash(lua_State *L, Table *t, const TValue *ek) {
  int old_slots = slots_of(t);
  uint64_t looked_at = slots_weight(t->sizearray, isdummy(t->node) ? 0 : sizenode(t));
  int nums[MAXBITS + 1];
  std::memset(nums, 0, sizeof(nums));
  int nasize = numusearray(t, nums);
  int totaluse = nasize;
  totaluse += numusehash(t, nums, &nasize);
  nasize += countint(ek, nums);
  totaluse++;
  int na = computesizes(nums, &nasize);
  luaH_resize(L, t, nasize, totaluse - na);
  if (slots_of(t) <= old_slots) kuvo3_core_charge_weight(looked_at);
}

Table *luaH_new(lua_State *L) {
  Table *t = &luaC_newobj(L, LUA_TTABLE, sizeof(Table), luaM_units<Table>(), nullptr, 0)->h;
  t->metatable = nullptr;
  t->flags = cast_byte(~0);
  t->array = nullptr;
  t->sizearray = 0;
  t->gclist = nullptr;
  setnodevector(L, t, 0);
  return t;
}

void luaH_free(lua_State *L, Table *t) {
  if (!isdummy(t->node)) luaM_freearray(L, t->node, static_cast<size_t>(sizenode(t)));
  luaM_freearray(L, t->array, t->sizearray);
  luaM_free(L, t);
}

static Node *getfreepos(Table *t) {
  while (t->lastfree > t->node) {
    t->lastfree--;
    if (ttisnil(gkey(t->lastfree))) return t->lastfree;
  }
  return nullptr;
}

// Inserts a key known to be absent. A colliding node that is not in its
// main position moves to a free node; otherwise the new key takes the free
// node, chained after its main position.
TValue *luaH_newkey(lua_State *L, Table *t, const TValue *key) {
  if (ttisnil(key)) luaG_runerror(L, "table index is nil");
  Node *mp = mainposition(t, key);
  if (!ttisnil(gval(mp)) || isdummy(mp)) {
    Node *f = getfreepos(t);
    if (f == nullptr) {
      rehash(L, t, key);
      return luaH_set(L, t, key);
    }
    Node *othern = mainposition(t, gkey(mp));
    if (othern != mp) {
      long steps = 1;
      for (; gnext(othern) != mp; steps++) othern = gnext(othern);
      kuvo3_core_charge_steps(steps);
      gnext(othern) = f;
      *f = *mp;
      gnext(mp) = nullptr;
      setnilvalue(gval(mp));
    } else {
      gnext(f) = gnext(mp);
      gnext(mp) = f;
      mp = f;
    }
  }
  setobj2t(L, gkey(mp), key);
  luaC_barrierback(L, obj2gco(t), key);
  return gval(mp);
}

const TValue *luaH_getint(Table *t, int key) {
  if (static_cast<unsigned int>(key) - 1u < static_cast<unsigned int>(t->sizearray)) return &t->array[key - 1];
  lua_Number nk = static_cast<lua_Number>(static_cast<uint32_t>(key) << 16);
  Node *n = hashnum(t, nk);
  if (ttisnumber(gkey(n)) && nvalue(gkey(n)) == nk) return gval(n);
  long steps = 1;
  while ((n = gnext(n)) != nullptr) {
    steps++;
    if (ttisnumber(gkey(n)) && nvalue(gkey(n)) == nk) return luaH_chainwalked(steps, gval(n));
  }
  return luaH_chainwalked(steps, luaO_nilobject);
}

const TValue *luaH_getstr(Table *t, TString *key) { return luaH_getshortstr(t, key); }

const TValue *luaH_get(Table *t, const TValue *key) {
  switch (ttype(key)) {
    case LUA_TSHRSTR: return luaH_getstr(t, rawtsvalue(key));
    case LUA_TNIL: return luaO_nilobject;
    case LUA_TNUMBER:
      if (luaH_isarrayindex(nvalue(key))) return luaH_getint(t, nvalue(key) >> 16);
      [[fallthrough]];
    default: {
      Node *n = mainposition(t, key);
      if (rawequalkey(gkey(n), key)) return gval(n);
      long steps = 1;
      while ((n = gnext(n)) != nullptr) {
        steps++;
        if (rawequalkey(gkey(n), key)) return luaH_chainwalked(steps, gval(n));
      }
      return luaH_chainwalked(steps, luaO_nilobject);
    }
  }
}

const TValue *luaH_getquick_other(Table *t, const TValue *key) {
  if (ttisnil(key) || ttislngstring(key)) return luaO_nilobject;
  Node *n = mainposition(t, key);
  if (rawequalkey(gkey(n), key)) return gval(n);
  for (int left = KUVO3_FREE_CHAIN_STEPS - 1; left > 0 && (n = gnext(n)) != nullptr; left--) {
    if (rawequalkey(gkey(n), key)) return gval(n);
  }
  return luaO_nilobject;
}

TValue *luaH_set(lua_State *L, Table *t, const TValue *key) {
  const TValue *p = luaH_get(t, key);
  if (p != luaO_nilobject) return const_cast<TValue *>(p);
  return luaH_newkey(L, t, key);
}

void luaH_setint(lua_State *L, Table *t, int key, TValue *value) {
  const TValue *p = luaH_getint(t, key);
  TValue *cell;
  if (p != luaO_nilobject) {
    cell = const_cast<TValue *>(p);
  } else {
    TValue k;
    setnvalue(&k, static_cast<lua_Number>(key));  // the raw key is k itself
    cell = luaH_newkey(L, t, &k);
  }
  setobj2t(L, cell, value);
}

static int unbound_search(Table *t, unsigned int j) {
  unsigned int i = j;
  j++;
  while (!ttisnil(luaH_getint(t, static_cast<int>(j)))) {
    i = j;
    j *= 2;
    if (j > static_cast<unsigned int>(MAX_INT)) {
      // Probes wrap round the 65536 representable whole keys, so a table
      // holding all of them would never show a nil: stop after one round.
      for (int k = 1; k <= MAXBORDERPROBES; k++) {
        if (ttisnil(luaH_getint(t, k))) return k - 1;
      }
      return MAXBORDERPROBES;
    }
  }
  while (j - i > 1) {
    unsigned int m = (i + j) / 2;
    if (ttisnil(luaH_getint(t, static_cast<int>(m)))) j = m;
    else i = m;
  }
  return static_cast<int>(i);
}

int luaH_getn(Table *t) {
  unsigned int j = static_cast<unsigned int>(t->sizearray);
  if (j > 0 && ttisnil(&t->array[j - 1])) {
    unsigned int i = 0;
    while (j - i > 1) {
      unsigned int m = (i + j) / 2;
      if (ttisnil(&t->array[m - 1])) j = m;
      else i = m;
    }
    return static_cast<int>(i);
  }
  if (isdummy(t->node)) return static_cast<int>(j);
  return unbound_search(t, j);
}
