// The boot: a few frames of start-up noise, the boot sound and logo, the
// version line, the command-line cart, then the head cart of data.pod. One
// step per console frame, chosen by the frame counter.
#include <stdio.h>
#include <string.h>

#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/exec/k3_console_text.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/core/vusk_path.h"
#include "framework/core/vusk_random.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_font.h"
#include "console/k3_memory.h"
#include "shell/browser/k3_fendle.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "sound/vusk_sound_control.h"

namespace {

constexpr int GFX_LOGO = 2;

// The bios text: printable characters, "Dn" pauses n frames (the digit
// counts down in place), "Cn" sets the pen, "S" plays a sound effect
// written inline. Nothing runs it in this player.
constexpr char BIOS_TEXT[] = "type help for helpD9\n";
constexpr int ADDR_SFX_1 = 0x3244;
// Writable copy of BIOS_TEXT, because update_bios_program counts a pause digit down in place;
// prepare_bios_text restores the text and rewinds bios_pos, so each run starts with its full
// pauses.
char bios_text[sizeof BIOS_TEXT];
int bios_pos;

void prepare_bios_text() {
  memcpy(bios_text, BIOS_TEXT, sizeof bios_text);
  bios_pos = 0;
}

// Reads a byte as unsigned and gives 0 for any index outside the buffer, so lookahead past the end
// reads as the terminator.
int bios_at(int i) { return i >= 0 && i < (int)sizeof bios_text ? (unsigned char)bios_text[i] : 0; }

void bios_draw_char(int c) {
  cbitmap *b = pstate.resources.draw_target;
  char s[2] = {(char)c, 0};
  if (b && pstate.resources.font)
    vusk_draw_text_ex(b, s, pstate.resources.font, pstate.draw.ds.cursor_x, pstate.draw.ds.cursor_y,
                      VUSK_TEXT_ONE_COLOUR, pstate.draw.ds.pen);
  // The cursor advances even when there is no target or font: 8 pixels for codes 128 and up, 4 for
  // the rest.
  pstate.draw.ds.cursor_x += c >= 128 ? 8 : 4;
}

// "S", a hex count n, a speed character, then n + 1 bytes of sound effect 1.
void bios_sound() {
  // Worked case: "S2a" followed by sound bytes gives n = 2, speed char 'a', and data at bios_pos +
  // 3; three bytes are poked, the speed is 11, and bios_pos lands just after the third byte.
  int n = boot_read_hex(bios_at(bios_pos + 1));
  int speed_char = bios_at(bios_pos + 2);
  int data = bios_pos + 3;
  // Stops early at the terminator, so a count larger than the bytes that follow copies only what
  // is there.
  for (int i = 0; i <= n && bios_at(data + i); i++)
    kuvo3_poke(&pstate, pstate.memory_cart, ADDR_SFX_1 + i, bios_at(data + i));
  int speed = 1;
  // Digits map '0'..'9' to 1..10 and 'a'..'f' to 11..16; any other character leaves the speed at
  // 1.
  if (speed_char >= '0' && speed_char <= '9') speed = speed_char - '0' + 1;
  if (speed_char >= 'a' && speed_char <= 'f') speed = speed_char - 'a' + 11;
  if (ccart *cart = k3_working_cart()) cart->sfx[1].speed = speed;
  if (pstate.memory_cart) vusk_play_sfx(&pstate.memory_cart->sfx[1]);
  bios_pos = data + n + 1;
  // Clamps bios_pos to the terminator when the count runs past the text, so the next step finishes
  // the program.
  if (bios_pos > (int)strlen(bios_text)) bios_pos = (int)strlen(bios_text);
}

void bios_finish() {
  pstate.run.run_mode = K3_RUN_STOPPED;
  pstate.draw.ds.cursor_x = 0;
  pstate.draw.ds.pen = 6;
  kuvo_print_col("", 6);
  // A current folder such as "games" prints "directory: /games" in colour 12; with an empty folder
  // nothing more is printed.
  if (pstate.paths.current_folder[0]) {
    char line[KUVO3_PATH_SIZE + 16];
    snprintf(line, sizeof line, "directory: /%s", pstate.paths.current_folder);
    kuvo_print_col(line, 12);
  }
}

cbitmap *screen() { return pstate.resources.draw_target; }

void put(int x, int y, int c) { vusk_put_pixel(screen(), x, y, c); }

int get(int x, int y) { return (int)vusk_getpixel(screen(), x, y); }

void clear_screen() {
  vusk_clear_bitmap(screen());
  pstate.draw.ds.cursor_x = 0;
  pstate.draw.ds.cursor_y = 0;
}

void draw_logo() {
  auto *logo = static_cast<cbitmap *>(cpod_get_item(pstate.resources.interface_pod, GFX_LOGO, VUSK_TYPE_BITMAP));
  if (logo) vusk_blit(logo, screen(), 0, 0, 1, 1, 40, 10);
}

void load_named_cart() {
  char given[CAPP_PATH_SIZE + 8];
  const char *name = app.cart_filename;
  // A leading slash or backslash, or a drive prefix like "C:", is taken as an absolute path; any
  // other name is prefixed with the current path.
  if (name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':')) snprintf(given, sizeof given, "%s", name);
  else vusk_prefix_with_current_path(name, given);
  char path[VUSK_PATH_MAX];
  vusk_resolve_filename(given, path);
  vusk_debugf("loading %s\n", path);
  const char *root = pstate.paths.carts_root;
  // The root may match anywhere in the resolved path; an empty root skips the folder update.
  const char *in_root = root[0] ? strstr(path, root) : nullptr;
  if (in_root) {
    // The cart's folder under the carts root becomes the current folder.
    const char *rest = in_root + strlen(root);
    const char *slash = strrchr(rest, '/');
    // The folder is the text between the root and the last slash: with rest "foo/game" it becomes
    // "foo", and with no slash it becomes empty.
    int len = slash ? (int)(slash - rest) : 0;
    snprintf(pstate.paths.current_folder, sizeof pstate.paths.current_folder, "%.*s", len, rest);
    vusk_debugf("set current path: %s\n", pstate.paths.current_folder);
  }
  // A failed load clears app.run, so frame 86 will not queue a run.
  app.cart_loaded = load_working_cart(path) == 0;
  if (!app.cart_loaded) {
    char line[CAPP_PATH_SIZE + 32];
    snprintf(line, sizeof line, "Could not load %s", name);
    kuvo_print_col(line, 6);
    app.run = 0;
  }
}

void boot_load_step() {
  kuvo_print_col("reading boot cartridge", 13);
  kuvo_print_col("", 6);
  if (app.cart_filename[0]) {
    load_named_cart();
  } else {
    // The message prints only when app.run is exactly 1, but the run flag is cleared in either
    // case.
    if (app.run == 1) kuvo_print_col("no boot cartridge specified", 6);
    app.run = 0;
  }
  char carts[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("carts/", carts);
  // mkdir is attempted first; the warning shows only if the folder still does not exist
  // afterwards.
  vusk_mkdir(carts);
  if (!vusk_directory_exists(carts)) {
    kuvo_print_col("** warning: no permanent storage", 8);
    kuvo_print_col("", 6);
  }
  // Kiosk mode returns before the bios text is prepared; frame 66 opens the browser.
  if (app.kiosk) {
    kuvo_print_col("booting fendle..", 6);
    return;
  }
  if (!app.cart_loaded) {
    prepare_bios_text();
    return;
  }
  if (app.run) {
    kuvo_print_col("booting cartridge..", 6);
  } else {
    char line[CAPP_PATH_SIZE + 16];
    snprintf(line, sizeof line, "loading %s", app.cart_filename);
    kuvo_print_col(line, 6);
  }
  kuvo_print_col("", 6);
}

}  // namespace

void move_boot() {
  // With no draw target, no frame step runs, including the cart load at frame 36.
  if (!screen()) return;
  switch (pstate.counters.boot_frame) {
    case -3:
      for (int y = 0; y < 128; y++)
        for (int x = 2; x < 128; x += 8) put(x, y, y / 32 + vusk_random(4));
      break;
    case 0:
      for (int y = 0; y < 128; y += 2)
        for (int x = 0; x < 128; x += 4) put(x, y, (x + y) / 8 % 8 + 6);
      break;
    case 3:
      for (int y = 0; y < 128; y += 3)
        for (int x = 2; x < 128; x += 4) put(x, y, 10 + vusk_random(4));
      break;
    case 5:
      // Each odd column takes its right neighbour's colour, smearing the earlier noise; x stops at
      // 125, so reads reach column 126 at most.
      for (int y = 0; y < 128; y++)
        for (int x = 1; x < 127; x += 2) put(x, y, get(x + 1, y));
      break;
    case 8:
      for (int y = 1; y < 128; y++)
        if (y % 4) memset(screen()->rows[y], 0, 128);
      break;
    case 11: clear_screen(); break;
    case 26:
      clear_screen();
      if (kuvo3_system_cart) vusk_play_sfx(&kuvo3_system_cart->sfx[0]);
      kuvo_print_col("", 6);
      kuvo_print_col("", 6);
      draw_logo();
      pstate.draw.ds.pen = 6;
      break;
    case 31:
      kuvo_print_col("kuvo-3 0.2.0", pstate.draw.ds.pen);
      draw_logo();
      break;
    case 36: boot_load_step(); break;
    case 56:
      // A cart that was loaded but not asked to run leaves the console stopped at a prompt.
      if (app.cart_loaded && !app.run) pstate.run.run_mode = K3_RUN_STOPPED;
      break;
    case 66:
      if (app.kiosk) {
        pstate.run.run_mode = K3_RUN_STOPPED;
        pstate.draw.ds.pen = 6;
        fendle_enter();
        app.overlay = CAPP_OVERLAY_BROWSER;
      }
      break;
    case 76: boot_embedded_cart(); break;
    case 86:
      // The run is only queued here; it happens through pending_action, which also makes
      // vusk_main_draw hold the previous frame.
      if (app.cart_loaded && app.run) pstate.run.pending_action = K3_ACTION_RUN;
      break;
    default: break;
  }
}

// Only lowercase hex digits count: 'F', or any other character, gives 0.
int boot_read_hex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

void run_bios_program() { prepare_bios_text(); }

// Handles commands in a loop until one uses up the frame (a drawn character or a pause still
// counting) or the text ends.
void update_bios_program() {
  for (;;) {
    int c = bios_at(bios_pos);
    if (!c) {
      bios_finish();
      return;
    }
    int next = bios_at(bios_pos + 1);
    // "D3" is rewritten to "D2" and the frame ends; once it reads "D0", the pair is skipped and
    // the loop goes on in the same frame, so a pause of n takes n frames.
    if (c == 'D' && next >= '0' && next <= '9') {
      if (next > '0') {
        bios_text[bios_pos + 1] = (char)(next - 1);
        return;
      }
      bios_pos += 2;
    } else if (c == 'C' && next) {
      pstate.draw.ds.pen = boot_read_hex(next);
      bios_pos += 2;
    } else if (c == 'S') {
      bios_sound();
    } else if (c == '\n') {
      pstate.draw.ds.cursor_x = 0;
      pstate.draw.ds.cursor_y += 6;
      bios_pos++;
    } else if (c >= ' ' && c <= 153 && !(c >= 'A' && c <= 'Z')) {
      // One character a frame.
      bios_draw_char(c);
      bios_pos++;
      return;
    } else {
      bios_pos++;
    }
  }
}
