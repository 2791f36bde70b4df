#include "cart/cart_sprite_move.h"

#include <algorithm>
#include <cstring>

#include "cart/cart_memory.h"
#include "cart/ccart.h"

void move_map_sprites(ccart *cart, const k3_sprite_move *move) {
  if (!cart || !move || !ccart_bitmap_ok(cart->sprites, 128, 128) || !ccart_bitmap_ok(cart->map, 128, 64)) return;
  if (move->w < 8 || move->h < 8 || move->selected_sprite < 0 || move->selected_sprite > 255) return;
  // Whole sprite cells: the rectangle's corner snaps down to the grid and
  // its sides to whole cells, cut at the sheet's edge.
  const int cx0 = std::clamp(move->x, 0, 127) / 8, cy0 = std::clamp(move->y, 0, 127) / 8;
  const int cw = std::min(move->w / 8, 16 - cx0), ch = std::min(move->h / 8, 16 - cy0);
  const int ox = move->selected_sprite % 16 - cx0, oy = move->selected_sprite / 16 - cy0;
  if (ox == 0 && oy == 0) return;
  auto moves = [&](int cx, int cy) {
    return cx >= cx0 && cx < cx0 + cw && cy >= cy0 && cy < cy0 + ch && cx + ox >= 0 && cx + ox < 16 && cy + oy >= 0 &&
           cy + oy < 16;
  };
  // Work from copies so that overlapping source and destination move whole.
  unsigned char sheet[128][128];
  int flags[CCART_SPRITE_FLAGS];
  for (int y = 0; y < 128; y++) memcpy(sheet[y], cart->sprites->rows[y], 128);
  memcpy(flags, cart->sprite_flags, sizeof flags);
  for (int cy = 0; cy < 16; cy++)
    for (int cx = 0; cx < 16; cx++) {
      if (!moves(cx, cy)) continue;
      for (int y = 0; y < 8; y++) memset(cart->sprites->rows[cy * 8 + y] + cx * 8, 0, 8);
      cart->sprite_flags[cy * 16 + cx] = 0;
    }
  int renumber[256];
  for (int s = 0; s < 256; s++) renumber[s] = s;
  for (int cy = 0; cy < 16; cy++)
    for (int cx = 0; cx < 16; cx++) {
      if (!moves(cx, cy)) continue;
      const int to = (cy + oy) * 16 + cx + ox;
      for (int y = 0; y < 8; y++)
        memcpy(cart->sprites->rows[(cy + oy) * 8 + y] + (cx + ox) * 8, &sheet[cy * 8 + y][cx * 8], 8);
      cart->sprite_flags[to] = flags[cy * 16 + cx];
      renumber[cy * 16 + cx] = to;
    }
  // The selected map area, or the map's own rows when none is selected.
  int mx0 = 0, my0 = 0, mx1 = 128, my1 = 32;
  if (move->map_w > 0 && move->map_h > 0) {
    mx0 = std::clamp(move->map_x, 0, 128);
    my0 = std::clamp(move->map_y, 0, 64);
    mx1 = std::clamp(move->map_x + move->map_w, mx0, 128);
    my1 = std::clamp(move->map_y + move->map_h, my0, 64);
  }
  for (int y = my0; y < my1; y++)
    for (int x = mx0; x < mx1; x++) cart->map->rows[y][x] = (unsigned char)renumber[cart->map->rows[y][x]];
  // Sprite rows 64-127 are map rows 32-63: the moved pixels decide them.
  sync_shared_gfx_to_map(cart);
}
