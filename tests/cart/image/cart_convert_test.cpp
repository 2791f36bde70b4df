// Carts carried from one file format to another keep every byte of their
// memory (sprites, map, flags, music and sound effects, every bit of them)
// and their code, whatever console characters it holds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cart/cart_image.h"
#include "cart/cart_png.h"
#include "cart_image_support.h"

namespace {

using CartConvert = CartFormats;

// Every console character but the two that end a line, and a line of each.
std::string code_with_every_character() {
  std::string code = "-- every character\n";
  for (int b = 1; b < 256; b++)
    if (b != '\n' && b != '\r') code += (char)b;
  for (int b = 16; b < 256; b++) code += "\n" + std::string(40, (char)b);
  return code + "\n";
}

ccart *via_text(ccart *c, const std::string &) {
  std::string t = cart_text(c);
  return vusk_load_kuvo3_cart_from_memory(t.data(), (int)t.size());
}

ccart *via_png(ccart *c, const std::string &path) {
  if (save_kuvo3_cart_png(c, path.c_str()) != 0) return nullptr;
  return load_kuvo3_cart_png(path.c_str());
}

ccart *via_image(ccart *c, const std::string &) {
  std::vector<unsigned char> image(CART_IMAGE_SIZE);
  if (save_kuvo3_cart_32k(c, image.data()) != 0) return nullptr;
  ccart *back = vusk_create_kuvo3_cart();
  if (back) load_kuvo3_cart_32k(back, image.data());
  return back;
}

TEST_F(CartConvert, EveryByteAndCharacterSurvivesEachFormat) {
  struct path_case {
    const char *name;
    std::vector<ccart *(*)(ccart *, const std::string &)> steps;
  } paths[] = {
      {"text", {via_text}},
      {"png", {via_png}},
      {"image", {via_image}},
      {"text, png, text", {via_text, via_png, via_text}},
      {"png, image, png", {via_png, via_image, via_png}},
  };
  std::mt19937 rng(21);
  ccart *c = vusk_create_kuvo3_cart();
  std::vector<int> bytes(0x4300);
  for (int a = 0; a < 0x4300; a++) {
    bytes[a] = (int)(rng() % 256);
    kuvo3_poke(nullptr, c, a, bytes[a]);
  }
  std::string code = code_with_every_character();
  strcpy(c->code, code.c_str());

  for (const path_case &p : paths) {
    SCOPED_TRACE(p.name);
    ccart *now = c;
    for (auto step : p.steps) {
      ccart *next = step(now, dir.file("step.k3.png"));
      ASSERT_NE(next, nullptr);
      if (now != c) vusk_destroy_kuvo3_cart(now);
      now = next;
    }
    int differ = 0;
    for (int a = 0; a < 0x4300; a++) differ += kuvo3_peek(nullptr, now, a) != bytes[a];
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(std::string(now->code), code);
    vusk_destroy_kuvo3_cart(now);
  }
  vusk_destroy_kuvo3_cart(c);
}

}  // namespace
