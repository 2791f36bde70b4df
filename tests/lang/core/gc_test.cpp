// Memory charges, strings, upvalues and the collector.
#include <cstring>

#include "core_util.h"
#include "lang/lfunc.h"
#include "lang/lmem.h"

namespace {

// Shifts n into the upper 16 bits, going through uint32_t so the shift never overflows a signed
// int. For example, W(1) is 65536 and W(42) is 2752512. The tests below store the number W(i) as a
// key and find it again with luaH_getint(t, i), so W gives the stored form of the whole number i.
constexpr int32_t W(int n) { return static_cast<int32_t>(static_cast<uint32_t>(n) << 16); }

using Memory = CoreState;
using Collector = CoreState;

// Pushes o onto the Lua stack so the collector sees it from a root; an object that is not anchored
// may be freed by the next collection. It assumes there is a free stack slot above top.
void anchor(lua_State *L, GCObject *o) {
  setgcovalue(L, L->top, o);
  L->top++;
}

TEST_F(Memory, NewObjectsPassTheirBasicType) {
  // The allocator's count by type tag already holds one thread when the fixture starts, before any
  // test code runs.
  EXPECT_EQ(alloc_.new_by_tag[LUA_TTHREAD], 1);  // the state block
  ASSERT_EQ(run_protected(L,
                          [this](lua_State *L) {
                            // Reads the running count for a tag, so each check below compares a
                            // count after creation with the count just before it.
                            auto before = [this](int tag) { return alloc_.new_by_tag[tag]; };
                            int s = before(LUA_TSTRING);
                            anchor(L, obj2gco(mkstr(L, "a short one")));
                            anchor(L, obj2gco(mkstr(L, std::string(1000, 'x'))));  // long strings are charged too
                            EXPECT_EQ(before(LUA_TSTRING), s + 2);
                            int t = before(LUA_TTABLE);
                            anchor(L, obj2gco(luaH_new(L)));
                            EXPECT_EQ(before(LUA_TTABLE), t + 1);
                            int c = before(LUA_TFUNCTION);
                            Closure *ccl = luaF_newCclosure(L, 1);
                            // The function pointer and the single upvalue are set before the
                            // closure is anchored, so the collector never traverses an
                            // uninitialised slot.
                            ccl->c.f = nullptr;
                            setnilvalue(&ccl->c.upvalue[0]);  // the caller fills the upvalues
                            anchor(L, obj2gco(ccl));
                            anchor(L, obj2gco(luaF_newLclosure(L, 0)));
                            EXPECT_EQ(before(LUA_TFUNCTION), c + 2);
                            int u = before(LUA_TUSERDATA);
                            // The userdata is pushed as a userdata value with setuvalue rather
                            // than through anchor, so the stack slot carries the userdata tag.
                            Udata *ud = luaS_newudata(L, 64, nullptr);
                            setuvalue(L, L->top, ud);
                            L->top++;
                            EXPECT_EQ(before(LUA_TUSERDATA), u + 1);
                            int th = before(LUA_TTHREAD);
                            // lua_newthread pushes the new thread onto the stack itself, so it
                            // needs no anchor.
                            lua_newthread(L);
                            EXPECT_EQ(before(LUA_TTHREAD), th + 1);
                            int p = before(LUA_TPROTO);
                            anchor(L, obj2gco(luaF_newproto(L)));
                            EXPECT_EQ(before(LUA_TPROTO), p + 1);
                            int uv = before(LUA_TUPVAL);
                            anchor(L, obj2gco(luaF_newupval(L)));
                            EXPECT_EQ(before(LUA_TUPVAL), uv + 1);
                          }),
            LUA_OK);
}

TEST_F(Memory, RefusedShrinkKeepsTheBlock) {
  ASSERT_EQ(run_protected(L,
                          [this](lua_State *L) {
                            // Gets a 256-byte block. The next call then asks to shrink it to 16
                            // bytes while the allocator refuses shrinks.
                            void *b = luaM_realloc_(L, nullptr, 0, 256, 256);
                            alloc_.refuse_shrink = true;
                            void *c = luaM_realloc_(L, b, 256, 16, 16);
                            // The refused shrink must hand back the same block rather than fail or
                            // move it.
                            EXPECT_EQ(c, b);
                            alloc_.refuse_shrink = false;
                            // The block is freed with its true size of 256, because the refused
                            // shrink left it at full size.
                            luaM_realloc_(L, c, 256, 0, 0);
                          }),
            LUA_OK);
}

TEST_F(Memory, CollectorNeverFailsWhileTheAllocatorRefuses) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            // Leaves 3000 unanchored strings as garbage, so the collection below
                            // has real work to do.
                            for (int i = 0; i < 3000; i++) mkstr(L, "garbage" + std::to_string(i));
                          }),
            LUA_OK);
  alloc_.refuse_growth = true;
  alloc_.refuse_shrink = true;
  // With every growth and every shrink refused, a full collection must still complete with LUA_OK.
  // A refusal count above zero shows the allocator was actually asked and said no.
  EXPECT_EQ(run_protected(L, [](lua_State *L) { luaC_fullgc(L, 0); }), LUA_OK);
  EXPECT_GT(alloc_.refusals, 0);
  alloc_.refuse_growth = false;
  alloc_.refuse_shrink = false;
  check_leaks_ = false;  // kept blocks are later freed with their smaller recorded size
}

TEST_F(Memory, StoppedCollectorRefusalIsAMemoryError) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            for (int i = 0; i < 100; i++) mkstr(L, "garbage" + std::to_string(i));
                          }),
            LUA_OK);
  // Clearing gcrunning stops the collector, so a refused allocation cannot be rescued by an
  // emergency collection.
  G(L)->gcrunning = 0;
  int frees = alloc_.frees;
  alloc_.refuse_growth = true;
  int status = run_protected(L, [](lua_State *L) { mkstr(L, std::string(100, 'z')); });
  alloc_.refuse_growth = false;
  EXPECT_EQ(status, LUA_ERRMEM);
  EXPECT_EQ(top_text(L), "not enough memory");
  // The free count is unchanged, which shows the error came straight from the refusal. The garbage
  // strings made above were still there to be collected.
  EXPECT_EQ(alloc_.frees, frees);  // no collection ran
  // Restores the running flag cleared above.
  G(L)->gcrunning = 1;
}

TEST_F(Memory, RunningCollectorRetriesAfterAnEmergencyCollection) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            for (int i = 0; i < 100; i++) mkstr(L, "garbage" + std::to_string(i));
                          }),
            LUA_OK);
  int frees = alloc_.frees;
  // The allocator refuses a single request. The string allocation that follows must then run an
  // emergency collection, which frees the garbage strings, and succeed on its retry.
  alloc_.refuse_count = 1;
  int status = run_protected(L, [](lua_State *L) { anchor(L, obj2gco(mkstr(L, std::string(100, 'z')))); });
  EXPECT_EQ(status, LUA_OK);
  // A higher free count is the evidence that a collection ran between the refusal and the retry.
  EXPECT_GT(alloc_.frees, frees);
}

TEST_F(Memory, GrowthLimitMessageShowsAWholeNumber) {
  void *block = nullptr;
  // The block is made in its own protected call, so it still exists when the next call raises an
  // error and unwinds.
  ASSERT_EQ(run_protected(L, [&block](lua_State *L) { block = luaM_malloc(L, 255); }), LUA_OK);
  int status = run_protected(L, [block](lua_State *L) {
    int size = 255;
    // The size is already at the limit of 255, so growing must raise a runtime error. The message
    // must print the limit as the whole number 255.
    luaM_growaux_(L, block, &size, 1, 1, 255, "things");
  });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "too many things (limit is 255)");
  // Frees the block with its 255-byte size, since the failed grow left it unchanged.
  ASSERT_EQ(run_protected(L, [block](lua_State *L) { luaM_freemem(L, block, 255); }), LUA_OK);
}

TEST(MemoryNewState, FailsCleanlyAtEveryAllocation) {
  int created = 0;
  // Each pass lets lua_newstate make exactly n allocations before refusing, which walks the
  // failure through every point in state creation.
  for (int n = 0; n < 80; n++) {
    TestAlloc a;
    a.allow_count = n;
    lua_State *L = lua_newstate(test_alloc, &a);
    if (L != nullptr) {
      created++;
      // Lifts the allocation limit, so lua_close itself is not refused while it tears the state
      // down.
      a.allow_count = -1;
      lua_close(L);
    }
    // Zero live bytes after a failed or closed state means no partial failure path leaks a block.
    EXPECT_EQ(a.live_bytes, 0) << "after " << n << " allocations";
  }
  // At least one pass must create a state, so 80 allocations were enough to also reach the success
  // path.
  EXPECT_GT(created, 0);
}

TEST_F(Memory, ShortStringsAreInterned) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            std::string s40(40, 'q'), s41(41, 'q');
                            TString *a = mkstr(L, s40);
                            anchor(L, obj2gco(a));
                            // A 40-character string comes back as the same object, so 40
                            // characters still counts as short and interned.
                            EXPECT_EQ(a, mkstr(L, s40));
                            TString *b = mkstr(L, s41);
                            anchor(L, obj2gco(b));
                            TString *c = mkstr(L, s41);
                            anchor(L, obj2gco(c));
                            // At 41 characters the strings are separate long-string objects that
                            // are only equal by content.
                            EXPECT_NE(b, c);
                            EXPECT_TRUE(luaS_eqstr(b, c));
                            EXPECT_EQ(a->tt, LUA_TSHRSTR);
                            EXPECT_EQ(b->tt, LUA_TLNGSTR);
                            // Reserved words carry their token index.
                            EXPECT_EQ(mkstr(L, "and")->extra, 1);
                            // These token indexes are fixed positions, so reordering the
                            // reserved-word list breaks this check.
                            EXPECT_EQ(mkstr(L, "while")->extra, 22);
                          }),
            LUA_OK);
}

TEST(StringHash, Formula) {
  const char *text = "hello";
  // Seeds the hash with seed xor length, then folds the bytes in from last to first. For "hello"
  // with seed 7, h starts at 7^5 = 2. The byte 'o' (111) then gives 2 ^ (64 + 0 + 111) = 173.
  unsigned int h = 7u ^ 5u;
  for (size_t l = 5; l >= 1; l--) h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(text[l - 1]));
  EXPECT_EQ(luaS_hash(text, 5, 7u), h);
  // Long texts hash one byte in every (len >> 5) + 1.
  std::string a(64, 'a'), b(64, 'a');
  b[0] = 'b';  // not sampled: step 3 from the end reaches index 1, not 0
  EXPECT_EQ(luaS_hash(a.data(), 64, 1), luaS_hash(b.data(), 64, 1));
  // Sampling starts at the last byte, so changing index 63 must change the hash.
  b[63] = 'c';
  EXPECT_NE(luaS_hash(a.data(), 64, 1), luaS_hash(b.data(), 64, 1));
}

TEST_F(Collector, StringTableHalvesOnlyBelowHalfUse) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            for (int i = 0; i < 3000; i++) mkstr(L, "s" + std::to_string(i));
                          }),
            LUA_OK);
  int grown = G(L)->strt.size;
  // 3000 live-or-garbage strings force the string table to grow to at least 2048 slots.
  EXPECT_GE(grown, 2048);
  ASSERT_EQ(run_protected(L, [](lua_State *L) { luaC_fullgc(L, 0); }), LUA_OK);
  // Every string is garbage by now, yet one full collection halves the table exactly once rather
  // than shrinking it further.
  EXPECT_EQ(G(L)->strt.size, grown / 2);
  // Keep more than half of a table's worth alive: no halving.
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *keep = luaH_new(L);
                            anchor(L, obj2gco(keep));
                            // Keeps as many strings as the table has slots. That is more than half
                            // its size, so the collection must leave the size alone.
                            int n = G(L)->strt.size;
                            for (int i = 0; i < n; i++) {
                              TValue k = numval(W(i + 1)), v;
                              setsvalue(L, &v, mkstr(L, "keep" + std::to_string(i)));
                              TValue *cell = luaH_set(L, keep, &k);
                              setobj2t(L, cell, &v);
                            }
                            int before = G(L)->strt.size;
                            luaC_fullgc(L, 0);
                            EXPECT_EQ(G(L)->strt.size, before);
                          }),
            LUA_OK);
}

// Returns an anchored table whose metatable's __mode field is mode. The metatable needs no anchor
// of its own, because it is reachable through w.
Table *weak_table(lua_State *L, const char *mode) {
  Table *w = luaH_new(L);
  anchor(L, obj2gco(w));
  Table *mt = luaH_new(L);
  w->metatable = mt;
  TValue k, v;
  setsvalue(L, &k, mkstr(L, "__mode"));
  setsvalue(L, &v, mkstr(L, mode));
  TValue *cell = luaH_set(L, mt, &k);
  setobj2t(L, cell, &v);
  // Clears the metatable's cached flags for absent metamethods. Without this, the newly stored
  // __mode field could be hidden from the collector.
  invalidateTMcache(mt);
  return w;
}

void tset(lua_State *L, Table *t, const TValue &k, const TValue &v) {
  TValue *cell = luaH_set(L, t, &k);
  setobj2t(L, cell, &v);
  invalidateTMcache(t);  // as every raw store through the API does
  // The backward barrier on t matters when t is already black in an incremental cycle. Without it,
  // a white value stored in t could be freed while t still refers to it.
  luaC_barrierback(L, obj2gco(t), &v);
}

int count_entries(lua_State *L, Table *t) {
  int n = 0;
  // luaH_next reads a key at k and writes the next key and value into k and k+1. Two nil slots are
  // pushed so iteration starts from the first entry, and they are popped before returning.
  StkId k = L->top;
  setnilvalue(L->top);
  setnilvalue(L->top + 1);
  L->top += 2;
  while (luaH_next(L, t, k)) n++;
  L->top -= 2;
  return n;
}

TEST_F(Collector, WeakTablesLoseUnreachableEntries) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *strong = luaH_new(L);
                            anchor(L, obj2gco(strong));
                            TValue strongv;
                            sethvalue(L, &strongv, strong);
                            TValue str;
                            setsvalue(L, &str, mkstr(L, "a string value"));

                            Table *wv = weak_table(L, "v");
                            TValue fresh;
                            sethvalue(L, &fresh, luaH_new(L));
                            // The fresh table is referenced only by this weak-valued entry, so the
                            // collection must clear it.
                            tset(L, wv, numval(W(1)), fresh);
                            tset(L, wv, numval(W(2)), strongv);
                            tset(L, wv, numval(W(3)), str);  // strings are never weak

                            Table *wk = weak_table(L, "k");
                            TValue freshk;
                            sethvalue(L, &freshk, luaH_new(L));
                            // This key table is referenced only by the weak-keyed table, so its
                            // entry must go.
                            tset(L, wk, freshk, numval(1));
                            TValue freshv;
                            sethvalue(L, &freshv, luaH_new(L));
                            tset(L, wk, strongv, freshv);  // a live key keeps its value

                            Table *wkv = weak_table(L, "kv");
                            TValue fk, fv;
                            sethvalue(L, &fk, luaH_new(L));
                            sethvalue(L, &fv, luaH_new(L));
                            tset(L, wkv, fk, strongv);
                            tset(L, wkv, strongv, fv);
                            // This store overwrites the strongv key set just above, so fv loses
                            // its only reference. The fk entry is cleared for its dead key,
                            // leaving only strongv to strongv.
                            tset(L, wkv, strongv, strongv);

                            luaC_fullgc(L, 0);
                            EXPECT_TRUE(ttisnil(luaH_getint(wv, 1)));
                            EXPECT_TRUE(ttistable(luaH_getint(wv, 2)));
                            EXPECT_TRUE(ttisstring(luaH_getint(wv, 3)));
                            EXPECT_EQ(count_entries(L, wv), 2);
                            EXPECT_EQ(count_entries(L, wk), 1);
                            EXPECT_TRUE(ttistable(luaH_get(wk, &strongv)));
                            EXPECT_EQ(count_entries(L, wkv), 1);
                          }),
            LUA_OK);
}

// A weak-key table whose values are the keys of other entries: each pass
// over it may mark only one more link, and a frame's collection once took a
// pass for every link (8,000 links kept a core busy). The passes are
// bounded; a chain reachable from a root keeps every link, and a short
// chain that is not loses its entries at once.
TEST_F(Collector, AChainOfWeakKeysConvergesInBoundedPasses) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            // Each link's value becomes the next link's key. Marking key i
                            // therefore reveals the table that is key i+1, one step per pass.
                            auto chain = [L](Table *wk, Table *head, int links) {
                              TValue k;
                              sethvalue(L, &k, head);
                              for (int i = 0; i < links; i++) {
                                TValue v;
                                sethvalue(L, &v, luaH_new(L));
                                tset(L, wk, k, v);
                                k = v;
                              }
                            };
                            Table *unreachable = weak_table(L, "k");
                            // The head table is never anchored, so the whole chain is unreachable
                            // and every entry must be cleared.
                            chain(unreachable, luaH_new(L), 8);
                            luaC_fullgc(L, 0);
                            EXPECT_EQ(count_entries(L, unreachable), 0);
                            Table *root = luaH_new(L);
                            anchor(L, obj2gco(root));
                            Table *reachable = weak_table(L, "k");
                            chain(reachable, root, 2000);
                            // Resets the global pass counter, so it records only the measured
                            // collection below.
                            kuvo3_gc_ephemeron_passes_most = 0;
                            luaC_fullgc(L, 0);
                            EXPECT_LE(kuvo3_gc_ephemeron_passes_most, 20);
                            EXPECT_EQ(count_entries(L, reachable), 2000);
                          }),
            LUA_OK);
}

int g_gc_calls = 0;
// Counts calls so the finaliser test can show it never ran.
int count_gc(lua_State *) {
  g_gc_calls++;
  return 0;
}

// Walks a collector list through each header's next field, comparing pointers only.
bool in_list(GCObject *list, GCObject *o) {
  for (; list != nullptr; list = gch(list)->next) {
    if (list == o) return true;
  }
  return false;
}

TEST_F(Collector, FinalizersAreNeverCalled) {
  g_gc_calls = 0;
  GCObject *victim = nullptr;
  ASSERT_EQ(run_protected(L,
                          [&victim](lua_State *L) {
                            Table *mt = luaH_new(L);
                            anchor(L, obj2gco(mt));
                            TValue k, f;
                            setsvalue(L, &k, mkstr(L, "__gc"));
                            setfvalue(&f, count_gc);
                            tset(L, mt, k, f);
                            Table *t = luaH_new(L);
                            // The metatable is set first because luaC_checkfinalizer looks up __gc
                            // in mt to decide whether to move t onto finobj.
                            t->metatable = mt;
                            luaC_checkfinalizer(L, obj2gco(t), mt);
                            // t is never anchored, so it is garbage. victim is only compared
                            // against list entries afterward and never dereferenced.
                            victim = obj2gco(t);
                            EXPECT_TRUE(in_list(G(L)->finobj, victim));
                          }),
            LUA_OK);
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            luaC_fullgc(L, 0);
                            luaC_fullgc(L, 0);
                          }),
            LUA_OK);
  global_State *g = G(L);
  EXPECT_FALSE(in_list(g->allgc, victim));
  EXPECT_FALSE(in_list(g->finobj, victim));
  EXPECT_FALSE(in_list(g->tobefnz, victim));
  // t has left allgc, finobj and tobefnz, and the counter is still zero. So the object was freed
  // without its finaliser being called.
  EXPECT_EQ(g_gc_calls, 0);
}

TEST_F(Collector, ClosedUpvalueKeepsItsValue) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *t = luaH_new(L);
                            // The slot is taken before anchoring, so it is the stack cell that
                            // holds t.
                            StkId slot = L->top;
                            anchor(L, obj2gco(t));
                            tset(L, t, numval(W(1)), numval(W(42)));
                            Closure *cl = luaF_newLclosure(L, 1);
                            anchor(L, obj2gco(cl));
                            UpVal *uv = luaF_findupval(L, slot);
                            EXPECT_EQ(luaF_findupval(L, slot), uv);  // one upvalue per slot
                            cl->l.upvals[0] = uv;
                            // The closure is anchored and may already be black, so storing the
                            // upvalue into it needs a barrier.
                            luaC_objbarrier(L, cl, uv);
                            luaF_close(L, slot);
                            // Closing copies the slot's value into the upvalue, and v now points
                            // at that copy instead of the stack.
                            EXPECT_EQ(uv->v, &uv->u.value);
                            setnilvalue(slot);
                            // The stack slot is now nil, so only the closed upvalue, reached
                            // through the anchored closure, keeps t alive.
                            luaC_fullgc(L, 0);
                            ASSERT_TRUE(ttistable(uv->v));
                            EXPECT_EQ(nvalue(luaH_getint(hvalue(uv->v), 1)), W(42));
                          }),
            LUA_OK);
}

// Mutates a growing graph while the collector runs in small steps; every
// reachable object must survive (barriers), which ASan checks for frees.
TEST_F(Collector, IncrementalStepsKeepReachableObjects) {
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            // Sets the step multiplier to 40, which controls how much work each
                            // luaC_step does. Collection cycles then interleave with the mutations
                            // below.
                            G(L)->gcstepmul = 40;
                            Table *root = luaH_new(L);
                            anchor(L, obj2gco(root));
                            for (int i = 1; i <= 3000; i++) {
                              Table *child = luaH_new(L);
                              TValue cv;
                              sethvalue(L, &cv, child);
                              tset(L, root, numval(W(i)), cv);
                              TValue s;
                              setsvalue(L, &s, mkstr(L, "value" + std::to_string(i)));
                              tset(L, child, numval(W(1)), s);
                              if (i > 1) {
                                // link back to an older (perhaps black) child
                                TValue old = *luaH_getint(root, i - 1);
                                // This store into an older child relies on tset's backward
                                // barrier. Without it, a black older child could hide the new
                                // child from the collector.
                                tset(L, hvalue(&old), numval(W(2)), cv);
                              }
                              mkstr(L, std::string(60, 'g') + std::to_string(i));  // garbage
                              luaC_step(L);
                            }
                            // A final full collection frees everything that is not reachable, so
                            // every child and its string must then still be present.
                            luaC_fullgc(L, 0);
                            for (int i = 1; i <= 3000; i++) {
                              const TValue *c = luaH_getint(root, i);
                              ASSERT_TRUE(ttistable(c)) << i;
                              const TValue *s = luaH_getint(hvalue(c), 1);
                              ASSERT_TRUE(ttisstring(s));
                              EXPECT_EQ(std::string(svalue(s)), "value" + std::to_string(i));
                            }
                          }),
            LUA_OK);
}

}  // namespace
