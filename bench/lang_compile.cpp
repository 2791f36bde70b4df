// Compile time of generated game code of growing size; the complexity fit
// shows whether compiling stays linear in the source size.
#include <benchmark/benchmark.h>

#include <string>

#include "lang/lstate.h"
#include "tests/support/lang_test_util.h"

namespace {

// One function of typical cart code per index: update and draw of an actor
// with tables, loops, conditions, console operators and calls.
std::string actor_code(int i) {
  std::string n = std::to_string(i);
  return "function update_actor" + n +
         "(a)\n"
         "  local dx, dy = 0, 0\n"
         "  if btn(0) then dx = dx - 1 elseif btn(1) then dx = dx + 1 end\n"
         "  if btn(2) and not a.jumping then dy = -3 a.jumping = true end\n"
         "  a.x = mid(0, a.x + dx * a.speed, 120)\n"
         "  a.y = a.y + dy + (a.t \\ 4 & 1)\n"
         "  for i = 1, #a.parts do\n"
         "    local p = a.parts[i]\n"
         "    p.x, p.y = p.x + p.vx, p.y + p.vy\n"
         "    p.c = (p.c + 1) % 16 | 8\n"
         "  end\n"
         "  local flags = @(0x3000 + a.sp) >> 1 ^^ 3\n"
         "  a.t = a.t + 1\n"
         "  return flags\n"
         "end\n"
         "function draw_actor" +
         n +
         "(a)\n"
         "  spr(a.sp + (a.t \\ 8 % 2), a.x, a.y, 1, 1, a.flip)\n"
         "  for k, p in pairs(a.parts) do pset(p.x, p.y, p.c) end\n"
         "  print(\"score \" .. a.score .. \" \" .. n" +
         n +
         ", 2, 2, 7)\n"
         "end\n"
         "actors" +
         n + " = {x = 64, y = 64, sp = 1, t = 0, speed = 1.5, parts = {}, score = 0}\n";
}

std::string game_source(size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; i++) s += actor_code(i);
  return s;
}

void BM_CompileGameCode(benchmark::State &state) {
  std::string src = game_source(static_cast<size_t>(state.range(0)));
  lua_State *L = lua_newstate(k3test::plain_alloc, nullptr);
  for (auto _ : state) {
    int status = k3test::compile_text(L, src, "=bench");
    if (status != LUA_OK) {
      state.SkipWithError("compile failed");
      break;
    }
    L->top--;
  }
  lua_close(L);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
  state.SetComplexityN(static_cast<int64_t>(src.size()));
}

BENCHMARK(BM_CompileGameCode)->RangeMultiplier(2)->Range(8 << 10, 256 << 10)->Complexity(benchmark::oN);

}  // namespace
