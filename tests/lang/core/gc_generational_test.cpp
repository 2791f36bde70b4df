// The generational collector mode: minor and major collections, switching
// modes, and scripts that must print the same whatever the mode.
#include <string>

#include "core_util.h"
#include "lang/lauxlib.h"
#include "lang/lualib.h"

namespace {

constexpr int32_t W(int n) { return static_cast<int32_t>(static_cast<uint32_t>(n) << 16); }

std::string *g_out = nullptr;
std::string g_fault;  // first invariant violation seen by check()

int l_emit(lua_State *L) {
  int n = lua_gettop(L);
  for (int i = 1; i <= n; i++) {
    size_t len;
    const char *s = luaL_tolstring(L, i, &len);
    if (i > 1) g_out->push_back('\t');
    g_out->append(s, len);
    lua_pop(L, 1);
  }
  g_out->push_back('\n');
  return 0;
}

// gc(what, data): lua_gc, its result as a whole number.
int l_gc(lua_State *L) {
  int what = static_cast<int>(lua_tointegerx(L, 1, nullptr));
  int data = static_cast<int>(lua_tointegerx(L, 2, nullptr));
  int res = lua_gc(L, what, data);
  lua_pushnumber(L, W(res));
  return 1;
}

int l_check(lua_State *L) {
  const char *fault = luaC_checkgenerational(L);
  if (fault != nullptr && g_fault.empty()) g_fault = fault;
  return 0;
}

int l_yield(lua_State *L) { return lua_yield(L, lua_gettop(L)); }

int l_shout(lua_State *L) {
  lua_pushstring(L, lua_tolstring(L, 1, nullptr));
  lua_pushstring(L, "!");
  lua_concat(L, 2);
  return 1;
}

// A fresh metatable for all strings, held by nothing else.
int l_setstrmeta(lua_State *L) {
  lua_pushstring(L, "");
  lua_createtable(L, 0, 1);
  lua_createtable(L, 0, 1);
  lua_pushcclosure(L, l_shout, 0);
  lua_setfield(L, -2, "shout");
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
  return 0;
}

struct ScriptRun {
  int status = -1;
  std::string out;
  std::string fault;
  int max_kib = 0;  // largest total seen by gc(3) calls from the script
};

// Runs a script with the core functions and the test's natives; switch_mode
// sets the global SWITCH that such scripts read.
ScriptRun run_script(const std::string &src, int start_mode, bool switch_mode) {
  ScriptRun r;
  TestAlloc a;
  luaE_set_fixed_seed(0x1234567u);
  lua_State *L = lua_newstate(test_alloc, &a);
  EXPECT_NE(L, nullptr);
  if (L == nullptr) return r;
  g_out = &r.out;
  g_fault.clear();
  luaC_changemode(L, start_mode);
  kuvo3_register_core_functions(L);
  lua_register(L, "emit", l_emit);
  lua_register(L, "gc", l_gc);
  lua_register(L, "check", l_check);
  lua_register(L, "yield", l_yield);
  lua_register(L, "setstrmeta", l_setstrmeta);
  lua_pushboolean(L, switch_mode);
  lua_setglobal(L, "SWITCH");
  r.status = luaL_loadbufferx(L, src.data(), src.size(), "=gen", "t");
  if (r.status == LUA_OK) r.status = lua_pcall(L, 0, 0, 0);
  if (r.status != LUA_OK) r.out += std::string("ERROR: ") + lua_tolstring(L, -1, nullptr) + "\n";
  r.fault = g_fault;
  lua_close(L);
  EXPECT_EQ(a.live_bytes, 0) << "blocks leaked by the state";
  luaE_set_fixed_seed(0);
  g_out = nullptr;
  return r;
}

// Tables, closures over open and closed upvalues, suspended coroutines
// holding the only reference to young objects, weak tables of every kind,
// objects with "__gc" and a replaced string metatable. Weak tables are
// looked at only after full collections, so the output does not depend on
// when collections run. With SWITCH the mode changes every few rounds.
const char *kProgram = R"(
local mode = 10
local weakv = setmetatable({}, {__mode = "v"})
local weakk = setmetatable({}, {__mode = "k"})
local weakkv = setmetatable({}, {__mode = "kv"})
local gcmt = {__gc = function() emit("finalizer ran") end}
local keys, keep = {}, {}
local getter
local updater = cocreate(function()
  local box = {0}
  getter = function() return box[1] end
  for i = 1, 40 do
    box = {i}
    yield()
  end
end)
local holder = cocreate(function()
  local mine = {}
  while true do
    local fresh = {"only on the stack", #mine}
    mine[#mine + 1] = fresh
    yield()
    assert(fresh[1] == "only on the stack" and fresh[2] == #mine - 1)
  end
end)
local total = 0
for round = 1, 40 do
  if SWITCH and round % 7 == 0 then gc(mode, 0) mode = 21 - mode end
  if round == 12 then setstrmeta() end
  local function counter()
    local n = round
    return function(d) n = n + d return n end
  end
  local c = counter()
  local co = cocreate(function(a)
    local t = {}
    for i = 1, 30 do
      t[i] = {i, tostring(i) .. "x", function() return a + i end}
      if i % 10 == 0 then a = a + yield(#t) end
    end
    return a, c(1), t[30][3]()
  end)
  local ok, v, w, x = coresume(co, round)
  local acc = 0
  while costatus(co) ~= "dead" do acc = acc + v ok, v, w, x = coresume(co, 1) end
  total = total + acc + v + w + x
  coresume(updater)
  coresume(holder)
  local k = {round}
  keys[round] = round % 2 == 0 and k or nil
  weakk[k] = {round}
  weakv[round] = round % 3 == 0 and k or {round}
  weakkv[k] = k
  if round % 4 == 0 then keep[round] = setmetatable({round}, gcmt) else setmetatable({round}, gcmt) end
  for i = 1, 200 do local g = {i, {}} end
  gc(5, 0)
  check()
  assert(getter() == round)
  if round >= 12 then assert(("r" .. round):shout() == "r" .. round .. "!") end
end
emit("total", total, c)
gc(2, 0)
check()
local nk, nv, nkv = 0, 0, 0
for k, v in next, weakk do nk = nk + 1 assert(k[1] == v[1] and k[1] % 2 == 0) end
for k, v in next, weakv do nv = nv + 1 assert(k % 6 == 0 and keys[k] == v) end
for k, v in next, weakkv do nkv = nkv + 1 assert(k == v) end
emit("weak", nk, nv, nkv)
local nkeep = 0
for k, v in next, keep do nkeep = nkeep + 1 assert(v[1] == k) end
emit("kept", nkeep, getter(), ("x"):shout())
)";

TEST(Generational, ProgramPrintsTheSameInEveryMode) {
  ScriptRun inc = run_script(kProgram, KGC_NORMAL, false);
  ASSERT_EQ(inc.status, LUA_OK) << inc.out;
  EXPECT_EQ(inc.out, "total\t6340\tnil\nweak\t20\t6\t20\nkept\t10\t40\tx!\n");
  ScriptRun gen = run_script(kProgram, KGC_GEN, false);
  EXPECT_EQ(gen.out, inc.out);
  EXPECT_EQ(gen.fault, "");
  ScriptRun sw = run_script(kProgram, KGC_NORMAL, true);
  EXPECT_EQ(sw.out, inc.out);
  EXPECT_EQ(sw.fault, "");
  ScriptRun sw2 = run_script(kProgram, KGC_GEN, true);
  EXPECT_EQ(sw2.out, inc.out);
  EXPECT_EQ(sw2.fault, "");
}

// The same program with a collection at (nearly) every allocation: pause
// 100 starts a minor collection as soon as anything was allocated.
TEST(Generational, ProgramSurvivesAMinorCollectionAtEveryStep) {
  std::string src = std::string("gc(6, 100)\n") + kProgram;
  ScriptRun inc = run_script(kProgram, KGC_NORMAL, false);
  ScriptRun gen = run_script(src, KGC_GEN, false);
  EXPECT_EQ(gen.out, inc.out);
  EXPECT_EQ(gen.fault, "");
  ScriptRun sw = run_script(src, KGC_GEN, true);
  EXPECT_EQ(sw.out, inc.out);
  EXPECT_EQ(sw.fault, "");
}

// Garbage of every kind and a live set whose members are replaced (old
// objects die, which only major collections free), with the total read as
// it goes: it must not grow from the first half of the run to the second.
TEST(Generational, MemoryStaysBoundedInALongRun) {
#if defined(KUVO3_GC_STRESS)
  GTEST_SKIP() << "collections at every step say nothing about the totals";
#endif
  const char *src = R"(
local ring, max = {}, {0, 0}
local gcmt = {__gc = function() end}
for i = 1, 300 do ring[i] = {i, tostring(i) .. "r"} end
gc(2, 0)
local first = gc(3, 0)
for i = 1, 20000 do
  local t = {i, {}, function() return i end}
  ring[i % 300 + 1] = {tostring(i) .. "garbage", t}
  if i % 10 == 0 then setmetatable({i}, gcmt) end
  if i % 250 == 0 then
    local half = i <= 10000 and 1 or 2
    local kib = gc(3, 0)
    if kib > max[half] then max[half] = kib end
  end
end
emit(first, max[1], max[2])
)";
  ScriptRun inc = run_script(src, KGC_NORMAL, false);
  ScriptRun gen = run_script(src, KGC_GEN, false);
  ASSERT_EQ(gen.status, LUA_OK) << gen.out;
  int first = 0, max1 = 0, max2 = 0, inc_first = 0, inc_max1 = 0, inc_max2 = 0;
  ASSERT_EQ(std::sscanf(gen.out.c_str(), "%d\t%d\t%d", &first, &max1, &max2), 3) << gen.out;
  ASSERT_EQ(std::sscanf(inc.out.c_str(), "%d\t%d\t%d", &inc_first, &inc_max1, &inc_max2), 3) << inc.out;
  EXPECT_GT(first, 0);
  EXPECT_LE(max2, max1 + max1 / 4) << gen.out;
  // Minor collections wait for the total to double, major ones for the
  // live estimate to double: a few times what the incremental mode needs.
  EXPECT_LT(max2, 4 * inc_max2) << gen.out << inc.out;
}

using GenState = CoreState;

TEST_F(GenState, GcOptionsOfTheGenerationalMode) {
  EXPECT_EQ(lua_gc(L, LUA_GCSETMAJORINC, 300), 200);
  EXPECT_EQ(lua_gc(L, LUA_GCSETMAJORINC, 200), 300);
  EXPECT_EQ(lua_gc(L, LUA_GCGEN, 0), 0);
  EXPECT_EQ(G(L)->gckind, KGC_GEN);
  EXPECT_EQ(G(L)->gcstate, GCSpropagate);
  EXPECT_EQ(lua_gc(L, LUA_GCGEN, 0), 0);  // already generational
  EXPECT_EQ(luaC_checkgenerational(L), nullptr);
  // A quiet step is a minor collection.
  EXPECT_EQ(lua_gc(L, LUA_GCSTEP, 0), 0);
  EXPECT_EQ(luaC_checkgenerational(L), nullptr);
  // Grow the live data past the major increment: the next minor collection
  // asks for a major one, which the step after it runs (and reports).
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            Table *t = luaH_new(L);
                            setgcovalue(L, L->top, obj2gco(t));
                            L->top++;
                            for (int i = 1; i <= 4000; i++) {
                              TValue k = numval(W(i)), v;
                              setsvalue(L, &v, mkstr(L, "live" + std::to_string(i)));
                              TValue *cell = luaH_set(L, t, &k);
                              setobj2t(L, cell, &v);
                              luaC_barrierback(L, obj2gco(t), &v);
                            }
                          }),
            LUA_OK);
  EXPECT_EQ(lua_gc(L, LUA_GCSTEP, 0), 0);
  EXPECT_EQ(G(L)->GCestimate, 0u);
  EXPECT_EQ(lua_gc(L, LUA_GCSTEP, 0), 1);
  EXPECT_NE(G(L)->GCestimate, 0u);
  EXPECT_EQ(lua_gc(L, LUA_GCSTEP, 0), 0);
  EXPECT_EQ(luaC_checkgenerational(L), nullptr);
  EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), 0);
  EXPECT_EQ(G(L)->gcstate, GCSpropagate);  // a full collection keeps the mode
  EXPECT_EQ(lua_gc(L, LUA_GCINC, 0), 0);
  EXPECT_EQ(G(L)->gckind, KGC_NORMAL);
  EXPECT_EQ(G(L)->gcstate, GCSpause);
  EXPECT_EQ(lua_gc(L, LUA_GCINC, 0), 0);
  EXPECT_EQ(lua_gc(L, 12, 0), -1);
}

bool all_old(GCObject *l) {
  for (; l != nullptr; l = gch(l)->next) {
    if (!isold(l)) return false;
  }
  return true;
}

TEST_F(GenState, MinorCollectionFreesYoungGarbageAndAgesSurvivors) {
  lua_gc(L, LUA_GCGEN, 0);
  lua_gc(L, LUA_GCSTEP, 0);
  EXPECT_TRUE(all_old(G(L)->allgc));
  int frees = alloc_.frees;
  Table *live = nullptr;
  ASSERT_EQ(run_protected(L,
                          [&live](lua_State *L) {
                            live = luaH_new(L);
                            setgcovalue(L, L->top, obj2gco(live));
                            L->top++;
                            for (int i = 0; i < 100; i++) luaH_new(L);  // garbage
                          }),
            LUA_OK);
  EXPECT_FALSE(isold(obj2gco(live)));
  lua_gc(L, LUA_GCSTEP, 0);
  EXPECT_GE(alloc_.frees, frees + 100);
  EXPECT_TRUE(isold(obj2gco(live)));
  EXPECT_TRUE(isblack(obj2gco(live)));
  EXPECT_TRUE(all_old(G(L)->allgc));
  // Switching back makes everything white and young again.
  lua_gc(L, LUA_GCINC, 0);
  for (GCObject *o = G(L)->allgc; o != nullptr; o = gch(o)->next) {
    EXPECT_FALSE(isold(o));
    EXPECT_TRUE(iswhite(o));
  }
}

// A refused allocation in generational mode runs an emergency full
// collection and leaves the mode and its invariants in place.
TEST_F(GenState, EmergencyCollectionKeepsTheMode) {
  lua_gc(L, LUA_GCGEN, 0);
  lua_gc(L, LUA_GCSTEP, 0);
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            for (int i = 0; i < 100; i++) mkstr(L, "garbage" + std::to_string(i));
                          }),
            LUA_OK);
  int frees = alloc_.frees;
  alloc_.refuse_count = 1;
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            setgcovalue(L, L->top, obj2gco(mkstr(L, std::string(100, 'z'))));
                            L->top++;
                          }),
            LUA_OK);
  EXPECT_GT(alloc_.frees, frees);
  EXPECT_EQ(G(L)->gckind, KGC_GEN);
  EXPECT_EQ(luaC_checkgenerational(L), nullptr);
  lua_gc(L, LUA_GCSTEP, 0);
  EXPECT_EQ(luaC_checkgenerational(L), nullptr);
  EXPECT_TRUE(isold(gcvalue(L->top - 1)));
}

bool on_gray_list(GCObject *l, GCObject *o) {
  while (l != nullptr && l != o) {
    switch (gch(l)->tt) {
      case LUA_TTABLE: l = gco2t(l)->gclist; break;
      case LUA_TLCL: l = gco2lcl(l)->gclist; break;
      case LUA_TCCL: l = gco2ccl(l)->gclist; break;
      case LUA_TTHREAD: l = gco2th(l)->gclist; break;
      case LUA_TPROTO: l = gco2p(l)->gclist; break;
      default: return false;
    }
  }
  return l == o;
}

// Young objects stored through the API into old objects: the registry, a
// closure's upvalue, a userdata's user value and metatable.
TEST_F(GenState, ApiStoresIntoOldObjectsKeepYoungValues) {
  lua_gc(L, LUA_GCGEN, 0);
  lua_newuserdata(L, 16);
  lua_pushnil(L);
  lua_pushcclosure(L, l_shout, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, "closure");
  lua_setfield(L, LUA_REGISTRYINDEX, "userdata");
  lua_gc(L, LUA_GCSTEP, 0);
  lua_gc(L, LUA_GCSTEP, 0);
  lua_getfield(L, LUA_REGISTRYINDEX, "closure");
  lua_getfield(L, LUA_REGISTRYINDEX, "userdata");
  ASSERT_TRUE(isold(gcvalue(L->top - 1)));
  ASSERT_TRUE(isold(gcvalue(L->top - 2)));
  auto young_table = [](lua_State *L, const char *text) {
    lua_createtable(L, 1, 0);
    lua_pushstring(L, text);
    lua_rawseti(L, -2, 1);
  };
  young_table(L, "user value");
  lua_setuservalue(L, -2);
  young_table(L, "metatable");
  lua_setmetatable(L, -2);
  young_table(L, "upvalue");
  lua_setupvalue(L, -3, 1);
  young_table(L, "registry");
  lua_setfield(L, LUA_REGISTRYINDEX, "young");
  lua_settop(L, 0);
  for (int i = 0; i < 5; i++) {
    for (int j = 0; j < 200; j++) {
      lua_createtable(L, 4, 4);  // garbage
      lua_pop(L, 1);
    }
    lua_gc(L, LUA_GCSTEP, 0);
    ASSERT_EQ(luaC_checkgenerational(L), nullptr);
  }
  auto first_text = [](lua_State *L) {
    lua_rawgeti(L, -1, 1);
    std::string s = lua_tolstring(L, -1, nullptr);
    lua_pop(L, 2);
    return s;
  };
  lua_getfield(L, LUA_REGISTRYINDEX, "young");
  EXPECT_EQ(first_text(L), "registry");
  lua_getfield(L, LUA_REGISTRYINDEX, "closure");
  lua_getupvalue(L, -1, 1);
  EXPECT_EQ(first_text(L), "upvalue");
  lua_getfield(L, LUA_REGISTRYINDEX, "userdata");
  lua_getuservalue(L, -1);
  EXPECT_EQ(first_text(L), "user value");
  lua_getmetatable(L, -1);
  EXPECT_EQ(first_text(L), "metatable");
  lua_settop(L, 0);
}

// An entry stored in a weak-key table after the table's first traversal,
// under a live key, keeps its value (the table is traversed again at the
// end of the mark phase).
TEST_F(GenState, EphemeronEntryAddedDuringMarkingKeepsItsValue) {
  lua_gc(L, LUA_GCINC, 0);
  ASSERT_EQ(run_protected(L,
                          [](lua_State *L) {
                            global_State *g = G(L);
                            Table *big = luaH_new(L);
                            setgcovalue(L, L->top, obj2gco(big));
                            L->top++;
                            for (int i = 1; i <= 3000; i++) {
                              TValue k = numval(W(i)), v;
                              sethvalue(L, &v, luaH_new(L));
                              TValue *cell = luaH_set(L, big, &k);
                              setobj2t(L, cell, &v);
                            }
                            Table *wk = luaH_new(L);
                            setgcovalue(L, L->top, obj2gco(wk));
                            L->top++;
                            Table *mt = luaH_new(L);
                            wk->metatable = mt;
                            TValue mk, mv;
                            setsvalue(L, &mk, mkstr(L, "__mode"));
                            setsvalue(L, &mv, mkstr(L, "k"));
                            setobj2t(L, luaH_set(L, mt, &mk), &mv);
                            invalidateTMcache(mt);
                            luaC_fullgc(L, 0);
                            TValue gone, one = numval(W(1));
                            sethvalue(L, &gone, luaH_new(L));  // a key that dies, so the table has entries to clear
                            setobj2t(L, luaH_set(L, wk, &gone), &one);
                            g->gcstepmul = 40;
                            // Step until the table has been traversed: marked, and no
                            // longer waiting on the gray list.
                            do {
                              lua_gc(L, LUA_GCSTEP, 0);
                            } while (g->gcstate == GCSpause ||
                                     (g->gcstate == GCSpropagate &&
                                      (iswhite(obj2gco(wk)) || on_gray_list(g->gray, obj2gco(wk)))));
                            ASSERT_EQ(g->gcstate, GCSpropagate) << "the table was not traversed before the atomic step";
                            Table *key = luaH_new(L);
                            setgcovalue(L, L->top, obj2gco(key));
                            L->top++;
                            TValue kv, vv;
                            sethvalue(L, &kv, key);
                            sethvalue(L, &vv, luaH_new(L));
                            setobj2t(L, luaH_set(L, wk, &kv), &vv);
                            luaC_barrierback(L, obj2gco(wk), &vv);
                            luaC_runtilstate(L, bitmask(GCSpause));
                            const TValue *got = luaH_get(wk, &kv);
                            ASSERT_TRUE(ttistable(got));
                            EXPECT_EQ(hvalue(got)->sizearray, 0);  // still a valid table
                          }),
            LUA_OK);
}

}  // namespace
