// Tables: array and hash parts, traversal, borders, rehash.
#include <map>
#include <random>
#include <set>
#include <vector>

#include "core_util.h"

namespace {

// Gives the raw value of whole number n in the 16.16 form these tests store, so W(3) is 0x30000
// and W(-1) is -65536. The shift is done on the unsigned value, so a negative n shifts without
// undefined behaviour, and an n outside -32768..32767 wraps.
constexpr int32_t W(int n) { return static_cast<int32_t>(static_cast<uint32_t>(n) << 16); }

using Tables = CoreState;

// Pushes the new table onto the stack so the collector finds it for the rest of the protected
// call. The slot is never popped, so each call leaves one more value above the previous top.
Table *new_anchored_table(lua_State *L) {
  Table *t = luaH_new(L);
  sethvalue(L, L->top, t);  // keeps it alive on the stack
  L->top++;
  return t;
}

// Asks luaH_set for the key's cell, which is created when the key is absent, and copies the value
// in at once. A nil key raises "table index is nil", as the Errors test checks.
void set(lua_State *L, Table *t, const TValue &k, const TValue &v) {
  TValue *cell = luaH_set(L, t, &k);
  setobj2t(L, cell, &v);
}

// True only when slot points inside the array part. The size check makes a table with no array
// part answer false, and pointers to hash nodes or to the shared nil object fall outside the
// range.
bool in_array(const Table *t, const TValue *slot) {
  return t->sizearray > 0 && slot >= t->array && slot < t->array + t->sizearray;
}

TEST_F(Tables, WholeKeysUpTo32767UseTheArrayPart) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *t = new_anchored_table(L);
                            // Keys go in one at a time as raw whole numbers, so the array part has
                            // to grow through repeated rehashes to cover 1..32767.
                            for (int k = 1; k <= 32767; k++) set(L, t, numval(W(k)), numval(k));
                            // The size may round up past the last key, hence at least rather than
                            // exactly 32767.
                            EXPECT_GE(t->sizearray, 32767);
                            // Every key landed in the array part, so the hash part is still the
                            // shared empty node.
                            EXPECT_TRUE(luaH_isdummy(t->node));
                            for (int k : {1, 2, 100, 32767}) {
                              // luaH_getint takes the plain index, not its raw form, and index k
                              // lives in array slot k - 1.
                              const TValue *slot = luaH_getint(t, k);
                              EXPECT_EQ(slot, &t->array[k - 1]);
                              EXPECT_EQ(nvalue(slot), k);
                            }
                            // 0, negatives and fractions are hash keys whatever the array size.
                            for (int32_t raw : {0, W(-1), W(32767) + 0x8000, 0x8000}) {
                              // The raw values are 0, -1, 32767.5 and 0.5. Each must end up in a
                              // hash node: 32767.5 lies between array indices and 0.5 lies below
                              // the first one.
                              TValue key = numval(raw);
                              set(L, t, key, numval(7));
                              const TValue *slot = luaH_get(t, &key);
                              // Streams the raw value into the failure message so a failing key
                              // can be told apart.
                              EXPECT_FALSE(in_array(t, slot)) << raw;
                              EXPECT_EQ(nvalue(slot), 7);
                            }
                          }),
            LUA_OK);
}

TEST_F(Tables, NumberHashing) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *t = new_anchored_table(L);
                            // Gives the table 16 hash nodes and no array part, so every number key
                            // below is hashed.
                            luaH_resize(L, t, 0, 16);
                            TValue minkey = numval(INT32_MIN);
                            // The most negative raw value must map to the first node, which is a
                            // position inside the node vector.
                            EXPECT_EQ(luaH_mainposition(t, &minkey), gnode(t, 0));
                            TValue five = numval(W(5)), minus_five = numval(W(-5));
                            // 5 and -5 share a main position, so the second store has to go to
                            // another node chained from the first.
                            EXPECT_EQ(luaH_mainposition(t, &five), luaH_mainposition(t, &minus_five));
                            set(L, t, five, numval(1));
                            set(L, t, minus_five, numval(2));
                            // Both lookups still find their own values, so the collision overwrote
                            // neither entry.
                            EXPECT_EQ(nvalue(luaH_get(t, &five)), 1);
                            EXPECT_EQ(nvalue(luaH_get(t, &minus_five)), 2);
                          }),
            LUA_OK);
}

TEST_F(Tables, TraversalGivesArrayKeysAsWholeNumbers) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *t = new_anchored_table(L);
                            // Two array slots, so luaH_setint with 1 and 2 writes into the array
                            // part.
                            luaH_resize(L, t, 2, 0);
                            TValue v10 = numval(W(10)), v20 = numval(W(20));
                            luaH_setint(L, t, 1, &v10);
                            luaH_setint(L, t, 2, &v20);
                            TString *name = mkstr(L, "name");
                            TValue key;
                            setsvalue(L, &key, name);
                            set(L, t, key, numval(W(3)));
                            // k and k + 1 are the key and value slots that luaH_next reads and
                            // overwrites. A nil starting key asks for the first entry, and a zero
                            // return ends the loop.
                            StkId k = L->top;
                            setnilvalue(L->top);
                            setnilvalue(L->top + 1);
                            L->top += 2;
                            std::vector<std::pair<int32_t, int32_t>> seen;
                            while (luaH_next(L, t, k)) {
                              // The string key is only type-checked; numeric pairs are kept in
                              // traversal order.
                              if (ttisnumber(k)) seen.push_back({nvalue(k), nvalue(k + 1)});
                              else EXPECT_TRUE(ttisstring(k));
                            }
                            ASSERT_EQ(seen.size(), 2u);
                            // Array keys come back as raw whole numbers, 0x10000 for index 1, not
                            // as the plain index, and in index order.
                            EXPECT_EQ(seen[0], std::make_pair(0x10000, W(10)));
                            EXPECT_EQ(seen[1], std::make_pair(0x20000, W(20)));
                          }),
            LUA_OK);
}

TEST_F(Tables, Errors) {
  int status = run_protected(L, [](lua_State *L) {
    Table *t = new_anchored_table(L);
    set(L, t, numval(W(1)), numval(1));
    // W(99) was never stored, so resuming traversal from it must raise an error rather than end
    // the walk.
    setnvalue(L->top, W(99));
    setnilvalue(L->top + 1);
    L->top += 2;
    // The raised error unwinds out of the lambda. run_protected returns its status and leaves the
    // message on top of the stack.
    luaH_next(L, t, L->top - 2);
  });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "invalid key to 'next'");

  // A nil key is refused by luaH_set itself.
  status = run_protected(L, [](lua_State *L) {
    Table *t = new_anchored_table(L);
    TValue nil;
    setnilvalue(&nil);
    luaH_set(L, t, &nil);
  });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "table index is nil");

  status = run_protected(L, [](lua_State *L) {
    Table *t = new_anchored_table(L);
    // An array part this large is refused with the allocator's size message, raised as a runtime
    // error.
    luaH_resize(L, t, 0x20000000, 0);
  });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "memory allocation error: block too big");
}

TEST_F(Tables, Borders) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *t = new_anchored_table(L);
                            luaH_resize(L, t, 4, 0);  // as a constructor {1, 2, nil, 4} sizes it
                            TValue one = numval(W(1));
                            luaH_setint(L, t, 1, &one);
                            luaH_setint(L, t, 2, &one);
                            luaH_setint(L, t, 4, &one);
                            // The last array slot is not nil, so the full size 4 is a border even
                            // though slot 3 is empty.
                            EXPECT_EQ(luaH_getn(t), 4);
                            TValue nil;
                            setnilvalue(&nil);
                            luaH_setint(L, t, 4, &nil);
                            // With slots 3 and 4 empty, the border is 2: slot 2 holds a value and
                            // slot 3 does not.
                            EXPECT_EQ(luaH_getn(t), 2);

                            Table *e = new_anchored_table(L);
                            // A new table has neither array nor hash entries, so its border is 0.
                            EXPECT_EQ(luaH_getn(e), 0);
                            // A sequence that lives in the hash part.
                            Table *h = new_anchored_table(L);
                            // There is no array part, so keys 1..5 all go to the eight hash nodes
                            // and getn must find the border there.
                            luaH_resize(L, h, 0, 8);
                            for (int k = 1; k <= 5; k++) {
                              TValue *cell = luaH_set(L, h, &one);
                              (void)cell;
                              TValue key = numval(W(k));
                              set(L, h, key, one);
                            }
                            EXPECT_EQ(luaH_getn(h), 5);
                          }),
            LUA_OK);
}

TEST_F(Tables, BorderOfATableHoldingEveryWholeKeyTerminates) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *t = new_anchored_table(L);
                            // As a constructor with 32769 record fields and 32767 list items
                            // builds it: hash part sized up front, array exactly full.
                            luaH_resize(L, t, 32767, 32769);
                            TValue one = numval(W(1));
                            // Fills every array slot, so the border search cannot stop inside the
                            // array part.
                            for (int k = 1; k <= 32767; k++) luaH_setint(L, t, k, &one);
                            // Adds the 32769 whole keys from -32768 to 0. Together with the 32767
                            // array keys, that makes all 65536 whole values that an int32 with 16
                            // fraction bits can hold.
                            for (int k = -32768; k <= 0; k++) set(L, t, numval(W(k)), one);
                            // The presized hash part took every key without a rehash, so the array
                            // is still exactly full.
                            ASSERT_EQ(t->sizearray, 32767);
                            // Every whole key is present, so the search never meets a nil. It must
                            // still stop, and it reports 65536, the number of whole keys stored.
                            EXPECT_EQ(luaH_getn(t), 65536);
                          }),
            LUA_OK);
}

TEST_F(Tables, SetIntKeysAHashEntryByItsRawValue) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *t = new_anchored_table(L);
                            TValue v = numval(W(9));
                            luaH_setint(L, t, W(3), &v);  // a caller filling a fresh table passes k << 16
                            // luaH_getint turns the plain 3 into its raw form and so finds the
                            // entry stored under W(3).
                            EXPECT_EQ(nvalue(luaH_getint(t, 3)), W(9));
                            Table *u = new_anchored_table(L);
                            luaH_setint(L, u, 5, &v);  // plain 5 becomes the raw key 5 (5/65536)
                            // This lookup looks for raw W(5), which is not the key that was
                            // stored.
                            EXPECT_TRUE(ttisnil(luaH_getint(u, 5)));
                            // Looking up the raw 5 directly finds the value.
                            TValue frac = numval(5);
                            EXPECT_EQ(nvalue(luaH_get(u, &frac)), W(9));
                          }),
            LUA_OK);
}

TEST_F(Tables, ArrayPartNeverShrinks) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *t = new_anchored_table(L);
                            // 1000 whole keys grow the array part to at least 1000 slots.
                            for (int k = 1; k <= 1000; k++) set(L, t, numval(W(k)), numval(k));
                            int size = t->sizearray;
                            ASSERT_GE(size, 1000);
                            TValue nil;
                            setnilvalue(&nil);
                            for (int k = 1; k <= 1000; k++) {
                              // Clears 990 slots and keeps only the multiples of 100, so the array
                              // part becomes mostly empty.
                              if (k % 100 != 0) luaH_setint(L, t, k, &nil);
                            }
                            // 300 new string keys make the hash part grow through rehashes, and
                            // the array size must come through them unchanged.
                            for (int i = 0; i < 300; i++) {
                              TValue key;
                              setsvalue(L, &key, mkstr(L, "key" + std::to_string(i)));
                              set(L, t, key, numval(i));
                            }
                            EXPECT_EQ(t->sizearray, size);
                            // The ten kept values are still in their array slots.
                            for (int k = 100; k <= 1000; k += 100) EXPECT_EQ(nvalue(luaH_getint(t, k)), k);
                            int count = 0;
                            StkId k = L->top;
                            setnilvalue(L->top);
                            setnilvalue(L->top + 1);
                            L->top += 2;
                            while (luaH_next(L, t, k)) count++;
                            // Traversal skips cleared slots, so it counts 10 array values plus 300
                            // string keys.
                            EXPECT_EQ(count, 310);
                          }),
            LUA_OK);
}

// A table against a model under random stores and deletions of mixed keys.
TEST_F(Tables, RehashKeepsEveryKeyReachable) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *t = new_anchored_table(L);
                            Table *anchor = new_anchored_table(L);  // keeps key strings and tables alive
                            // A fixed seed makes every run take the same sequence of stores and
                            // deletions.
                            std::mt19937 rng(7);
                            std::vector<TValue> keys;
                            // 157 keys in all: 60 whole keys from 1 up, 20 from 0 down to -19, 20
                            // fractional keys offset by a quarter, 10 large whole keys from 30000
                            // to 32430, 40 strings alternating short and 50-character ones, 5
                            // tables and both booleans.
                            for (int i = 0; i < 60; i++) keys.push_back(numval(W(i + 1)));
                            for (int i = 0; i < 20; i++) keys.push_back(numval(W(-i)));
                            for (int i = 0; i < 20; i++) keys.push_back(numval(W(i) + 0x4000));
                            for (int i = 0; i < 10; i++) keys.push_back(numval(W(30000 + i * 270)));
                            for (int i = 0; i < 40; i++) {
                              TValue k;
                              setsvalue(L, &k, mkstr(L, (i % 2 ? "s" : std::string(50, 'L')) + std::to_string(i)));
                              keys.push_back(k);
                            }
                            for (int i = 0; i < 5; i++) {
                              TValue k;
                              sethvalue(L, &k, luaH_new(L));
                              keys.push_back(k);
                            }
                            TValue tru, fal;
                            setbvalue(&tru, 1);
                            setbvalue(&fal, 0);
                            keys.push_back(tru);
                            keys.push_back(fal);
                            // Stores each key as a value in the anchor table, under its index plus
                            // one, so the strings and tables stay referenced from a reachable
                            // table while the test runs.
                            for (size_t i = 0; i < keys.size(); i++) {
                              TValue slot = numval(W(static_cast<int>(i) + 1));
                              set(L, anchor, slot, keys[i]);
                            }
                            // model maps a key's index in keys to the value t should hold for it;
                            // any index missing from model must read as nil.
                            std::map<size_t, int> model;
                            for (int step = 0; step < 20000; step++) {
                              // Two draws per step, in this order: the first picks the key, and
                              // the next chooses deletion with probability one third.
                              size_t i = rng() % keys.size();
                              if (rng() % 3 == 0) {
                                TValue nil;
                                setnilvalue(&nil);
                                // Deletion writes nil into the found cell instead of calling
                                // luaH_set, so an absent key is not added. A missing key yields
                                // the shared nil object, which must not be written.
                                const TValue *slot = luaH_get(t, &keys[i]);
                                if (slot != luaO_nilobject) setnilvalue(const_cast<TValue *>(slot));
                                model.erase(i);
                              } else {
                                int v = static_cast<int>(rng() % 1000);
                                set(L, t, keys[i], numval(v));
                                model[i] = v;
                              }
                            }
                            // Every key, present or not, is looked up after all the rehashes that
                            // the stores set off.
                            for (size_t i = 0; i < keys.size(); i++) {
                              const TValue *slot = luaH_get(t, &keys[i]);
                              auto it = model.find(i);
                              if (it == model.end()) {
                                EXPECT_TRUE(ttisnil(slot)) << i;
                              } else {
                                ASSERT_TRUE(ttisnumber(slot)) << i;
                                EXPECT_EQ(nvalue(slot), it->second) << i;
                              }
                            }
                            size_t count = 0;
                            StkId k = L->top;
                            setnilvalue(L->top);
                            setnilvalue(L->top + 1);
                            L->top += 2;
                            while (luaH_next(L, t, k)) count++;
                            // luaH_next skips the cells that deletion emptied, so the walk counts
                            // exactly the live keys.
                            EXPECT_EQ(count, model.size());
                          }),
            LUA_OK);
}

}  // namespace
