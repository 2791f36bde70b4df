// Code compression on a full-size (65535-character) code text: the encoder
// runs on every save, cart hash and size query; the decoder on every load.
// Four kinds of text: code-like, random bytes (all literals), one repeated
// line and two letters at random (long hash lists); plus the cart hash of a
// cart with 30000 characters of code.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cart/cart_image.h"
#include "cart/ccart.h"
#include "cart/code_compress.h"

namespace {

std::string code_text() {
  std::mt19937 rng(1);
  const char *lines[] = {"function update_player(p)\n",
                         "  if btn(0) then p.x -= 1 end\n",
                         "  if btn(1) then p.x += 1 end\n",
                         "  for i=1,#actors do\n",
                         "    local a = actors[i]\n",
                         "    spr(a.s, a.x, a.y)\n",
                         "  end\n",
                         "end\n",
                         "-- \x80\x81 glyphs and kana \x9a\x9b\n",
                         "  print(\"score: \"..score, 2, 2, 7)\n",
                         "  sfx(3)\n",
                         "  cls()\n"};
  std::string s;
  while (s.size() < (size_t)CODE_COMPRESS_MAX_TEXT) {
    s += lines[rng() % (sizeof lines / sizeof *lines)];
    if (rng() % 4 == 0) s += "x" + std::to_string(rng() % 1000) + " = " + std::to_string(rng() % 100) + "\n";
  }
  s.resize(CODE_COMPRESS_MAX_TEXT);
  return s;
}

std::string random_text() {
  std::mt19937 rng(2);
  std::string s(CODE_COMPRESS_MAX_TEXT, ' ');
  for (char &c : s) c = (char)(1 + rng() % 255);
  return s;
}

std::string repeated_text() {
  std::string s;
  while (s.size() < (size_t)CODE_COMPRESS_MAX_TEXT) s += "  a=a+1 ";
  s.resize(CODE_COMPRESS_MAX_TEXT);
  return s;
}

// Two letters at random: every trigram's list holds thousands of positions,
// the slowest kind of text for the hash-list search.
std::string two_letter_text() {
  std::mt19937 rng(3);
  std::string s(CODE_COMPRESS_MAX_TEXT, ' ');
  for (char &c : s) c = rng() % 2 ? 'a' : 'b';
  return s;
}

const std::string &text_of(int kind) {
  static const std::string texts[4] = {code_text(), random_text(), repeated_text(), two_letter_text()};
  return texts[kind];
}

void BM_Compress(benchmark::State &state) {
  const std::string &t = text_of((int)state.range(0));
  std::vector<unsigned char> out(CODE_COMPRESS_BUFFER);
  int n = 0;
  for (auto _ : state) {
    n = compress_mini(t.data(), out.data(), (int)t.size(), (int)out.size());
    benchmark::DoNotOptimize(n);
  }
  state.counters["compressed"] = n;
  state.SetBytesProcessed(state.iterations() * (int64_t)t.size());
}
BENCHMARK(BM_Compress)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->ArgNames({"code_random_repeat_ab"})
    ->Unit(benchmark::kMillisecond);

void BM_Decompress(benchmark::State &state) {
  const std::string &t = text_of((int)state.range(0));
  std::vector<unsigned char> block(CODE_COMPRESS_BUFFER);
  int n = compress_mini(t.data(), block.data(), (int)t.size(), (int)block.size());
  std::vector<char> out(CCART_CODE_SIZE);
  for (auto _ : state) {
    decompress_mini(block.data(), n, out.data(), CCART_CODE_SIZE - 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)t.size());
}
BENCHMARK(BM_Decompress)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->ArgNames({"code_random_repeat_ab"})
    ->Unit(benchmark::kMicrosecond);

// A cart whose code fits an image: the hash compresses once.
void BM_HashCart(benchmark::State &state) {
  ccart *cart = vusk_create_kuvo3_cart();
  std::string t = code_text().substr(0, 30000);
  memcpy(cart->code, t.data(), t.size());
  char hash[CART_HASH_SIZE];
  for (auto _ : state) {
    hash_cart(cart, hash);
    benchmark::DoNotOptimize(hash);
  }
  vusk_destroy_kuvo3_cart(cart);
}
BENCHMARK(BM_HashCart)->Unit(benchmark::kMillisecond);

}  // namespace
