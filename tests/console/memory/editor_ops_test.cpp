// The memory operations the console itself never calls: the editor's sprite
// move with its map renumbering, and the user memory blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "cart/cart_sprite_move.h"
#include "cart/ccart.h"
#include "console/k3_memblock.h"
#include "console/k3_memory.h"
#include "framework/raster/vusk_bitmap.h"

namespace {

struct cart_ptr {
  ccart *c = vusk_create_kuvo3_cart();
  ~cart_ptr() { vusk_destroy_kuvo3_cart(c); }
  ccart *operator->() const { return c; }
};

// Fills sprite cell s (sprite number) with the colour (s % 15) + 1.
void paint_sprite(ccart *c, int s) {
  for (int y = 0; y < 8; y++) memset(c->sprites->rows[(s / 16) * 8 + y] + (s % 16) * 8, s % 15 + 1, 8);
}
int sprite_colour(ccart *c, int s) { return c->sprites->rows[(s / 16) * 8 + 3][(s % 16) * 8 + 5]; }

TEST(MoveMapSprites, MovesPixelsFlagsAndMapCells) {
  cart_ptr cart;
  for (int s : {1, 2, 17, 18}) {
    paint_sprite(cart.c, s);
    cart->sprite_flags[s] = 0x40 + s;
  }
  cart->map->rows[0][0] = 1;
  cart->map->rows[5][9] = 18;
  cart->map->rows[31][127] = 2;
  cart->map->rows[6][0] = 3;  // not moved: stays
  // The 2x2 cells at sprite 1 go to sprite 36 (column 4, row 2).
  const k3_sprite_move m = {8, 0, 16, 16, 36, 0, 0, 0, 0};
  move_map_sprites(cart.c, &m);
  EXPECT_EQ(sprite_colour(cart.c, 36), 1 % 15 + 1);
  EXPECT_EQ(sprite_colour(cart.c, 37), 2 % 15 + 1);
  EXPECT_EQ(sprite_colour(cart.c, 52), 17 % 15 + 1);
  EXPECT_EQ(sprite_colour(cart.c, 53), 18 % 15 + 1);
  for (int s : {1, 2, 17, 18}) {
    EXPECT_EQ(sprite_colour(cart.c, s), 0) << s;
    EXPECT_EQ(cart->sprite_flags[s], 0) << s;
  }
  EXPECT_EQ(cart->sprite_flags[36], 0x41);
  EXPECT_EQ(cart->sprite_flags[53], 0x40 + 18);
  EXPECT_EQ(cart->map->rows[0][0], 36);
  EXPECT_EQ(cart->map->rows[5][9], 53);
  EXPECT_EQ(cart->map->rows[31][127], 37);
  EXPECT_EQ(cart->map->rows[6][0], 3);
}

TEST(MoveMapSprites, OverlappingMoveAndSelectedArea) {
  cart_ptr cart;
  paint_sprite(cart.c, 0x31);
  paint_sprite(cart.c, 0x32);
  cart->map->rows[2][2] = 0x31;
  cart->map->rows[10][10] = 0x31;  // outside the selected area: keeps its number
  // One cell right, onto the neighbour it overlaps.
  const k3_sprite_move m = {8, 24, 16, 8, 0x32, 0, 0, 4, 4};
  move_map_sprites(cart.c, &m);
  EXPECT_EQ(sprite_colour(cart.c, 0x31), 0);
  EXPECT_EQ(sprite_colour(cart.c, 0x32), 0x31 % 15 + 1);
  EXPECT_EQ(sprite_colour(cart.c, 0x33), 0x32 % 15 + 1);
  EXPECT_EQ(cart->map->rows[2][2], 0x32);
  EXPECT_EQ(cart->map->rows[10][10], 0x31);
}

TEST(MoveMapSprites, RefusedMovesChangeNothing) {
  cart_ptr cart;
  paint_sprite(cart.c, 5);
  cart->map->rows[0][0] = 5;
  const k3_sprite_move cases[] = {
      {40, 0, 7, 8, 0, 0, 0, 0, 0},    // narrower than a sprite
      {40, 0, 8, 8, 5, 0, 0, 0, 0},    // onto itself
      {40, 0, 8, 8, 256, 0, 0, 0, 0},  // no such sprite
  };
  for (const k3_sprite_move &m : cases) {
    move_map_sprites(cart.c, &m);
    EXPECT_EQ(sprite_colour(cart.c, 5), 5 % 15 + 1);
    EXPECT_EQ(cart->map->rows[0][0], 5);
  }
  move_map_sprites(nullptr, &cases[0]);
  move_map_sprites(cart.c, nullptr);
  // A cell that would leave the sheet stays where it is (and here is
  // covered by its moved neighbour).
  paint_sprite(cart.c, 14);
  const k3_sprite_move edge = {112, 0, 16, 8, 15, 0, 0, 0, 0};  // sprites 14 and 15 one cell right
  move_map_sprites(cart.c, &edge);
  EXPECT_EQ(sprite_colour(cart.c, 15), 14 % 15 + 1);
  EXPECT_EQ(sprite_colour(cart.c, 14), 0);
}

TEST(MoveMapSprites, SharedRowsFollowTheSheet) {
  cart_ptr cart;
  paint_sprite(cart.c, 1);
  const k3_sprite_move m = {8, 0, 8, 8, 0x81, 0, 0, 0, 0};  // into sprite row 64
  move_map_sprites(cart.c, &m);
  const int c = 1 % 15 + 1;
  // Sprite pixels 8-15 of sheet row 64 are bytes 4-7 of map row 32.
  EXPECT_EQ(cart->map->rows[32][4], c + 16 * c);
}

class Memblocks : public ::testing::Test {
protected:
  void TearDown() override { free_user_memblocks(); }
};

TEST_F(Memblocks, NewBlocksGoFirstUnlessTheFirstIsInUse) {
  EXPECT_EQ(first_user_memblock(), nullptr);
  k3_memblock *a = allocate_user_memblock(4);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 4; i++) EXPECT_EQ(a->data[i], 0);
  k3_memblock *b = allocate_user_memblock(8);
  EXPECT_EQ(first_user_memblock(), b);
  b->in_use = 1;
  EXPECT_EQ(allocate_user_memblock(2), nullptr);
  EXPECT_EQ(first_user_memblock(), b);
  EXPECT_EQ(allocate_user_memblock(-1), nullptr);
  b->in_use = 0;
  EXPECT_EQ(allocate_user_memblock(0x8001), nullptr);
}

TEST_F(Memblocks, PokeGoesToTheFirstBlockInUseWithinItsLength) {
  k3_memblock *b = allocate_user_memblock(8);
  poke_memblock(3, 9);
  EXPECT_EQ(b->data[3], 0);  // not in use yet
  b->in_use = 1;
  poke_memblock(3, 9);
  poke_memblock(8 + 5, 0x1ff);  // wraps inside the block; the byte is kept
  EXPECT_EQ(b->data[3], 9);
  EXPECT_EQ(b->data[5], 0xff);
  b->in_use = 0;
  k3_memblock *empty = allocate_user_memblock(0);
  ASSERT_NE(empty, nullptr);
  empty->in_use = 1;
  poke_memblock(7, 1);  // no bytes: nothing written anywhere
  EXPECT_EQ(b->data[7], 0);
}

TEST_F(Memblocks, JoinedBlockHoldsTheBlocksInListOrderUpTo32KiB) {
  EXPECT_EQ(peek_memblock(0), 0);  // none joined yet
  k3_memblock *older = allocate_user_memblock(3);
  memset(older->data, 0xaa, 3);
  k3_memblock *newer = allocate_user_memblock(2);
  memset(newer->data, 0xbb, 2);
  generate_super_memblocks();
  EXPECT_EQ(peek_memblock(0), 0xbb);
  EXPECT_EQ(peek_memblock(1), 0xbb);
  EXPECT_EQ(peek_memblock(2), 0xaa);
  EXPECT_EQ(peek_memblock(4), 0xaa);
  EXPECT_EQ(peek_memblock(5), 0);
  EXPECT_EQ(peek_memblock(0x8000 + 2), 0xaa);  // a & 0x7fff
  // More than fits: the rest is left out.
  k3_memblock *big = allocate_user_memblock(0x8000);
  memset(big->data, 0x11, 0x8000);
  generate_super_memblocks();
  EXPECT_EQ(peek_memblock(0x7fff), 0x11);
  visualize_memblocks();
}

TEST_F(Memblocks, AFullListLetsItsLastBlockGo) {
  k3_memblock *oldest = allocate_user_memblock(1);
  oldest->data[0] = 7;
  for (int i = 0; i < K3_MEMBLOCK_LIST_SIZE - 1; i++) ASSERT_NE(allocate_user_memblock(1), nullptr);
  // Full: the oldest block is the last and is joined last.
  generate_super_memblocks();
  EXPECT_EQ(peek_memblock(K3_MEMBLOCK_LIST_SIZE - 1), 7);
  // One more pushes it out (the sanitizer build reports it if not freed).
  ASSERT_NE(allocate_user_memblock(1), nullptr);
  generate_super_memblocks();
  EXPECT_EQ(peek_memblock(K3_MEMBLOCK_LIST_SIZE - 1), 0);
}

}  // namespace
