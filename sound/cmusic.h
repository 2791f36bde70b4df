// Music handles: an XM module loaded from a file and played by the XM player
// at the music fade level. One handle at a time is current.
#pragma once

struct cfile;
struct xm_module;

struct cmusic {
  xm_module *module;  // null when none is loaded
  int spare;          // unused
};

cmusic *vusk_create_music();
// Stops the player when m is current, then frees its module and m.
void vusk_destroy_music(cmusic *m);
// Replaces m's module with the XM file; 0 on success, 1 on failure or a
// missing argument. The player stops first when m is current.
int cmusic_load(cmusic *m, const char *file_name);
int cmusic_load_from_file(cmusic *m, cfile *file);
// Plays m's module from start_order, fading in over fade_ms, and makes m
// current. Nothing without m or a module.
void cmusic_play(cmusic *m, int fade_ms, int start_order, int loop);
// Stops the player when m is null or current.
void disable_music(cmusic *m);
cmusic *vusk_get_current_music();
