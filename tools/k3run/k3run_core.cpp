/*
 * Runs one script in a fresh state: k3run_script points the console's peek and spend hooks at the
 * functions here and g_run at the run's RunState, where emit() and the count hook find it. It then
 * resumes the chunk until it ends, fails or spends its budget. run_alloc charges memory against
 * the caller's limit. The old hooks and g_run are put back before returning.
 */
#include "tools/k3run/k3run_core.h"

#include <cstring>

#include "lang/lauxlib.h"
#include "lang/lconsole.h"
#include "lang/lua.h"
#include "lang/lualib.h"

namespace {

struct RunState {
  std::string *out = nullptr;
  long long counted = 0;  // instructions charged at count hooks so far
  long long budget = 0;
  int hook_count = 1024;
  bool cut_off = false;
};

RunState *g_run = nullptr;  // the run in progress (the hook has no user pointer)
// Sum of spend() charges in the current run; k3run_script sets it to 0 at the start.
long long g_spent = 0;

int32_t pattern_byte(int32_t x) { return (x >> 16) & 0xff; }

// The address is x >> 16, and its byte (address & 255) goes back into the same 16-bit shift, so
// address 300 reads 44.
int32_t peek1(int32_t x) { return static_cast<int32_t>(static_cast<uint32_t>(pattern_byte(x)) << 16); }

// Two bytes, low one first, taken as a signed 16-bit value: address 127 gives 0x7F and 0x80, so v
// is 0x807F and the result is -32641.
int32_t peek2(int32_t x) {
  int a = (x >> 16) & 0xffff;
  uint32_t v = static_cast<uint32_t>(a & 0xff) | (static_cast<uint32_t>((a + 1) & 0xff) << 8);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int16_t>(v)) << 16);
}

// Four bytes, low one first, returned unshifted as a raw 32-bit value: address 0 gives 0x03020100.
int32_t peek4(int32_t x) {
  int a = (x >> 16) & 0xffff;
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>((a + i) & 0xff) << (8 * i);
  return static_cast<int32_t>(v);
}

// Counts a charge without applying it; a zero or negative charge counts as one.
void spend(int n) { g_spent += n <= 0 ? 1 : n; }

struct Memory {
  size_t used = 0;
  size_t limit = 0;
};

// For a new block (ptr null) osize carries the object's type, not a size.
void *run_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  Memory *m = static_cast<Memory *>(ud);
  size_t old = ptr ? osize : 0;
  if (nsize == 0) {
    std::free(ptr);
    m->used -= old;
    return nullptr;
  }
  // Only growth is checked: with a limit of 100 and 90 used, growing a block from 8 to 24 bytes
  // fails because 16 > 10. Shrinking always proceeds, and a refusal leaves used as it was.
  if (nsize > old && nsize - old > m->limit - m->used) return nullptr;
  void *p = std::realloc(ptr, nsize);
  if (p) m->used = m->used - old + nsize;
  return p;
}

// Joins each argument's luaL_tolstring text with tabs and pops the pushed string; with no run in
// progress the line is dropped.
int l_emit(lua_State *L) {
  int n = lua_gettop(L);
  std::string line;
  for (int i = 1; i <= n; i++) {
    size_t len;
    const char *s = luaL_tolstring(L, i, &len);
    if (i > 1) line += '\t';
    line.append(s, len);
    lua_pop(L, 1);
  }
  line += '\n';
  if (g_run && g_run->out) g_run->out->append(line);
  return 0;
}

int l_yield(lua_State *L) { return lua_yield_return_kuvo3(L, lua_gettop(L)); }

// Each count event stands for hook_count instructions: with 1024 and a budget of 3000, the third
// event (3072) sets cut_off and yields.
void count_hook(lua_State *L, lua_Debug *ar) {
  if (ar->event != LUA_HOOKCOUNT || g_run == nullptr) return;
  g_run->counted += g_run->hook_count;
  if (g_run->budget > 0 && g_run->counted >= g_run->budget) {
    g_run->cut_off = true;
    lua_yield(L, 0);
  }
}

}  // namespace

k3run_result k3run_script(const std::string &source, const std::string &chunkname, const k3run_options &opt) {
  k3run_result r;
  RunState rs;
  rs.out = &r.out;
  rs.budget = opt.budget;
  rs.hook_count = opt.hook_count > 0 ? opt.hook_count : 1024;
  RunState *saved_run = g_run;
  kuvo3_lang_hooks_t saved_hooks = kuvo3_lang_hooks;
  g_run = &rs;
  g_spent = 0;
  kuvo3_lang_hooks.peek_1 = peek1;
  kuvo3_lang_hooks.peek_2 = peek2;
  kuvo3_lang_hooks.peek_4 = peek4;
  kuvo3_lang_hooks.spend_cpu = spend;
  kuvo3_runtime_line = 0;
  kuvo3_soft_yield_count = 0;

  Memory mem;
  mem.limit = opt.memory_limit;
  lua_State *L = lua_newstate(run_alloc, &mem);
  if (L == nullptr) {
    r.status = LUA_ERRMEM;
    r.error = "not enough memory";
  } else {
    kuvo3_register_core_functions(L);
    lua_register(L, "emit", l_emit);
    lua_register(L, "yield", l_yield);
    // Mode "t" accepts text chunks only.
    int status = luaL_loadbufferx(L, source.data(), source.size(), chunkname.c_str(), "t");
    if (status == LUA_OK) {
      // Like the console: the main thread runs the chunk as a coroutine,
      // resumed again after every yield until it ends or fails.
      for (;;) {
        lua_sethook(L, count_hook, LUA_MASKCOUNT, rs.hook_count);
        status = lua_resume(L, nullptr, 0);
        // A yield with cut_off set came from the hook, not the script.
        if (status != LUA_YIELD || rs.cut_off) break;
        r.yields++;
        // Drops whatever values the yield passed before the next resume.
        lua_settop(L, 0);
        if (opt.collect_each_yield) lua_gc(L, LUA_GCCOLLECT, 0);
      }
      // Cut off, counted is exact at the hook; otherwise the unfinished interval adds hook_count
      // minus what lua_get_cpu returns.
      r.instructions = rs.cut_off ? rs.counted : rs.counted + (rs.hook_count - lua_get_cpu(L));
      lua_sethook(L, nullptr, 0, 0);
    }
    if (rs.cut_off) {
      r.status = -1;
      r.error = "instruction budget spent";
    } else {
      r.status = status;
      if (status != LUA_OK) {
        const char *msg = lua_tostring(L, -1);
        r.error = msg ? msg : "(error object is not a string)";
      }
    }
    lua_close(L);
  }
  r.runtime_line = kuvo3_runtime_line;
  r.spent_cpu = g_spent;
  // Restoring the saved values means a run inside or after another leaves that run's hooks and
  // g_run as they were.
  kuvo3_lang_hooks = saved_hooks;
  g_run = saved_run;
  return r;
}
