#pragma once

struct ccart;

// An editor operation (nothing in the player calls it): moves the sprites of
// a rectangle of the sprite sheet, at least 8x8 pixels and taken in whole
// 8x8 cells, so that its top-left cell lands on the selected sprite. Cells
// that would leave the sheet stay where they are; the places the moved cells
// leave are cleared. Sprite flags move with their sprites, and map cells that
// showed a moved sprite show its new number, in the selected map area (in
// cells) or, when none is selected (width or height 0), in map rows 0-31.
// The shared rows are then synced from the sprite sheet.
struct k3_sprite_move {
  int x, y, w, h;       // the rectangle, in sprite-sheet pixels
  int selected_sprite;  // 0-255
  int map_x, map_y, map_w, map_h;
};
void move_map_sprites(ccart *cart, const k3_sprite_move *move);
