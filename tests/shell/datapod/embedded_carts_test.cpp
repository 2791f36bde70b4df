// The carts the generator packs into data.pod: the system cart with its boot
// sound, the embedded cart images from item 3 on and the preloaded-carts
// archive at item 6. Every cart's code must get through the preprocessor and
// compile, or the player would boot into a syntax error.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "cart/cart_image.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "console/k3_memory.h"
#include "console/k3_preprocess.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "shell/k3_preloaded_carts.h"
#include "tests/support/lang_test_util.h"

namespace {

constexpr int IMAGE_SIZE = 0x8000;
constexpr int CODE_AT = 0x4300;

class DataPodCarts : public ::testing::Test {
protected:
  static void SetUpTestSuite() { data = vusk_load_pod(K3_BIN_DIR "/data.pod"); }
  static void TearDownTestSuite() {
    vusk_destroy_pod(data);
    data = nullptr;
  }
  void SetUp() override { ASSERT_NE(data, nullptr) << "data.pod missing or unreadable"; }
  static cfile *file(cpod *pod, int pos) { return static_cast<cfile *>(cpod_get_item(pod, pos, VUSK_TYPE_FILE)); }
  static cpod *data;
};
cpod *DataPodCarts::data = nullptr;

// "" when the cart code preprocesses and compiles, else the message.
std::string compile_cart_code(const std::string &code) {
  std::string out;
  if (kuvo3_preprocess_text(code, out).status != K3_PREPROCESS_OK) return "preprocessing failed";
  lua_State *L = lua_newstate(k3test::plain_alloc, nullptr);
  int status = k3test::compile_text(L, out, "=cart");
  std::string message;
  if (status != LUA_OK) message = ttisstring(L->top - 1) ? std::string(svalue(L->top - 1)) : "failed";
  lua_close(L);
  return message;
}

bool has_sound(const csfx &s) {
  for (const csfx_note &n : s.notes)
    if (n.volume > 0) return true;
  return false;
}

TEST_F(DataPodCarts, SystemCartCarriesTheBootSound) {
  cfile *f = file(data, 0);
  ASSERT_NE(f, nullptr);
  ccart *cart = vusk_load_kuvo3_cart_from_memory(f->data, f->size);
  ASSERT_NE(cart, nullptr);
  EXPECT_TRUE(has_sound(cart->sfx[0]));
  EXPECT_GT(cart->sfx[0].speed, 0);
  vusk_destroy_kuvo3_cart(cart);
}

TEST_F(DataPodCarts, EmbeddedCartImagesDecodeAndCompile) {
  for (int i = 0; i < k3_embedded_cart_count; i++) {
    SCOPED_TRACE(k3_embedded_cart_files[i]);
    cfile *f = file(data, 3 + i);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, k3_embedded_cart_files[i]);
    ASSERT_EQ(f->size, IMAGE_SIZE);
    const unsigned char *image = f->data;
    // The writer's form: compressed code behind a pxa header.
    EXPECT_EQ(memcmp(image + CODE_AT, "\0pxa", 4), 0);
    ccart *cart = vusk_create_kuvo3_cart();
    load_kuvo3_cart_32k(cart, image);
    std::string code = cart->code;
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(compile_cart_code(code), "");

    bool any_sound = false;
    for (const csfx &s : cart->sfx) any_sound |= has_sound(s);
    EXPECT_TRUE(any_sound);
    // Silent channels where a song has none: an all-zero pattern would play
    // sound effect 0 on all four.
    for (int p = 0; p < CCART_PATTERN_COUNT; p++)
      for (int c = 0; c < CCART_PATTERN_CHANNELS; c++) EXPECT_NE(cart->patterns[p][c] & 0x7f, 0) << p << " " << c;
    vusk_destroy_kuvo3_cart(cart);
  }
}

TEST_F(DataPodCarts, HeadCartHasTitleSongAndSprites) {
  cfile *f = file(data, 3);
  ASSERT_NE(f, nullptr);
  ccart *cart = vusk_create_kuvo3_cart();
  kuvo3_decode_cart_image(f->data, cart);
  EXPECT_LT(cart->patterns[0][0], 64) << "song 0 plays on channel 0";
  int lit = 0;
  for (int y = 0; y < 8; y++)
    for (int x = 8; x < 48; x++) lit += cart->sprites->rows[y][x] != 0;
  EXPECT_GT(lit, 40);
  vusk_destroy_kuvo3_cart(cart);
}

TEST_F(DataPodCarts, PreloadedCartsArchiveFollowsTheBuiltInList) {
  cfile *f = file(data, K3_DATA_POD_GAMES_ITEM);
  ASSERT_NE(f, nullptr);
  f->pos = 0;
  cpod *games = vusk_load_pod_file(f);
  ASSERT_NE(games, nullptr);
  EXPECT_EQ(games->count, k3_preloaded_cart_count + 1);
  for (int i = 0; i < k3_preloaded_cart_count; i++) {
    cfile *g = file(games, i + 1);
    ASSERT_NE(g, nullptr) << i;
    EXPECT_STREQ(g->name, k3_preloaded_carts[i].file_name);
    ccart *cart = vusk_load_kuvo3_cart_from_memory(g->data, g->size);
    ASSERT_NE(cart, nullptr) << k3_preloaded_carts[i].file_name;
    EXPECT_EQ(compile_cart_code(cart->code), "") << k3_preloaded_carts[i].file_name;
    vusk_destroy_kuvo3_cart(cart);
  }
  vusk_destroy_pod(games);
}

}  // namespace
