/*
 * Carries out the editors' copy, paste, move and undo operations on a ccart. Each copy builds a
 * fresh clipboard cart whose sprite-flag words 0 and 1 hold the effect and pattern counts, then
 * puts its "[sfx]" code on the system clipboard. Each paste first lets an "[sfx]" code on the
 * system clipboard replace that cart. Undo snapshots are little-endian int32 (and byte) streams
 * built in a std::vector and moved into a memory cfile. The restore functions check a snapshot's
 * size and shape before writing it back, and bitmap restores then sync the shared map and sprite
 * rows.
 */
#include "cart/cart_clip_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart_hooks.h"
#include "cart/ccart.h"
#include "cart/cart_memory.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/platform/vusk_clipboard.h"
#include "framework/raster/vusk_bitmap.h"

namespace {

// Each copy or paste message stays up for 2000 ms.
constexpr int MESSAGE_MS = 2000;

// The message bar with two numbers formatted in.
void message(const char *fmt, int a, int b = 0) {
  // Longer text is cut off by snprintf; b is passed even when fmt uses only one %d, and printf
  // ignores extra arguments.
  char text[260];
  snprintf(text, sizeof text, fmt, a, b);
  // Without a show_message hook the message is dropped.
  if (ccart_hooks.show_message) ccart_hooks.show_message(text, MESSAGE_MS);
}

// first..last (inclusive) cut to 0..limit-1; false when nothing is left.
bool clamp_range(int first, int last, int limit, int &a, int &n) {
  // Example: first -3, last 70, limit 64 gives a 0 and n 64; first 10, last 5 gives false.
  if (first > last || last < 0 || first >= limit) return false;
  a = std::max(first, 0);
  n = std::min(last, limit - 1) - a + 1;
  return true;
}

bool is_note_bitmap(const cbitmap *b) {
  // The bitmap must be 8-bit and large enough that every note row and field column indexes inside
  // it.
  return b && b->bpp == 8 && b->width >= K3_NOTE_COLUMNS && b->height >= CCART_SFX_NOTES;
}

int note_field(const csfx_note &note, int column) {
  switch (column) {
    // Pitch is masked to 6 bits; pitch 38 gives semitone 2 here and octave 3 below.
    case 0: return (note.pitch & 63) % 12;
    case 1: return (note.pitch & 63) / 12;
    case 2: return note.waveform & 7;
    case 3: return note.volume & 7;
    case 4: return note.effect & 7;
    // Any non-zero instrument reads as the flag 1.
    default: return note.instrument ? 1 : 0;
  }
}

// Sets the notes of an effect from the values of a note bitmap; returns the
// number of notes that took at least one.
int set_notes(csfx &sfx, const cbitmap *notes) {
  int count = 0;
  for (int y = 0; y < CCART_SFX_NOTES; y++) {
    const unsigned char *row = notes->rows[y];
    csfx_note &note = sfx.notes[y];
    bool any = false;
    // A row whose every cell is 255 leaves its note untouched and is not counted.
    for (int x = 0; x < K3_NOTE_COLUMNS; x++) any |= row[x] != K3_NOTE_UNSET;
    if (!any) continue;
    count++;
    int pitch = note.pitch & 63;
    // An unset semitone or octave keeps the note's current one: pitch 38 with row[0] 7 and row[1]
    // unset becomes 3 * 12 + 7 = 43.
    int semitone = row[0] != K3_NOTE_UNSET ? row[0] : pitch % 12;
    int octave = row[1] != K3_NOTE_UNSET ? row[1] : pitch / 12;
    // Octave 5, semitone 11 would be 71, so it is held at 63.
    note.pitch = std::min(octave * 12 + semitone, 63);
    if (row[2] != K3_NOTE_UNSET) note.waveform = row[2] & 7;
    if (row[3] != K3_NOTE_UNSET) note.volume = row[3] & 7;
    if (row[4] != K3_NOTE_UNSET) note.effect = row[4] & 7;
    // The instrument column is a flag: any non-zero value stores CSFX_CUSTOM_INSTRUMENT.
    if (row[5] != K3_NOTE_UNSET) note.instrument = row[5] ? CSFX_CUSTOM_INSTRUMENT : 0;
  }
  return count;
}

void fill_bitmap(cbitmap *b, int value) {
  // memset writes only the low byte of value.
  for (int y = 0; y < b->height; y++) memset(b->rows[y], value, (size_t)b->width);
}

// The clipboard cart becomes c (owned from here on); a marked move is
// forgotten.
void replace_clip_cart(cclipboard *clip, ccart *c) {
  // The marker is cleared so that the next paste uses the new content instead of moving an old
  // run.
  vusk_destroy_kuvo3_cart(clip->cart);
  clip->cart = c;
  clip->move_cart = nullptr;
  clip->move_first = clip->move_count = 0;
}

// An "[sfx]" code on the system clipboard replaces the clipboard cart, so
// that codes copied elsewhere paste too.
void take_system_clipboard(cclipboard *clip) {
  // Without text the clipboard cart stays as it is.
  char *text = vusk_get_clipboard_text();
  if (!text) return;
  // Text with no complete code leaves the clipboard untouched; the text is freed either way.
  cclipboard_take_text(clip, text);
  vusk_free(text);
}

// An effect as its 68 bytes in memory: effects that encode alike are alike.
void sfx_bytes(ccart *cart, int n, unsigned char *out) {
  // Example: effect 2 starts 2 * KUVO3_SFX_BYTES bytes past KUVO3_ADDR_SFX.
  for (int i = 0; i < KUVO3_SFX_BYTES; i++)
    out[i] = (unsigned char)ccart_peek(cart, KUVO3_ADDR_SFX + KUVO3_SFX_BYTES * n + i);
}

// A silent effect, every volume 0, is a free slot that a pattern paste may fill.
bool sfx_silent(const csfx &sfx) {
  for (const csfx_note &note : sfx.notes)
    if (note.volume & 7) return false;
  return true;
}

// ---- snapshot bytes

void put_i32(std::vector<unsigned char> &out, int v) {
  // Little-endian: 258 becomes 02 01 00 00, and -1 becomes four 0xFF bytes.
  uint32_t u = (uint32_t)v;
  for (int i = 0; i < 4; i++) out.push_back((unsigned char)(u >> (8 * i)));
}

int get_i32(const unsigned char *p) {
  // The inverse of put_i32, so any int32 round-trips.
  return (int)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

cfile *to_buffer(const std::vector<unsigned char> &bytes) {
  // The position is rewound to 0 after the data is added so a reader starts at the first byte; on
  // failure the buffer is destroyed and null is returned.
  cfile *f = vusk_create_buffer((int)bytes.size());
  if (!f) return nullptr;
  if (!cbuffer_add_data(f, bytes.data(), (int)bytes.size())) {
    vusk_destroy_buffer(f);
    return nullptr;
  }
  f->pos = 0;
  return f;
}

// Only a memory cfile with data counts as a snapshot or patch.
bool is_buffer(const cfile *f) { return f && f->kind == VUSK_FILE_MEMORY && f->data && f->size >= 0; }

// csound_view has eight ints, so the view adds 32 bytes to a sound snapshot.
constexpr int SOUND_VIEW_WORDS = (int)(sizeof(csound_view) / sizeof(int));
constexpr int BMP_VIEW_WORDS = (int)(sizeof(cbmp_view) / sizeof(int)) - 1;  // kind is not kept
// Four header words per effect plus five words per note.
constexpr int SFX_WORDS = 4 + 5 * CCART_SFX_NOTES;
// The exact byte count restore_undo_sfx64_state demands: effects, pattern channels, pattern flags
// and the view, 4 bytes a word.
constexpr int SFX64_SIZE = 4 * (CCART_SFX_COUNT * SFX_WORDS + CCART_PATTERN_COUNT * CCART_PATTERN_CHANNELS +
                                CCART_PATTERN_COUNT + SOUND_VIEW_WORDS);

void put_sound_view(std::vector<unsigned char> &out, const csound_view *v) {
  // A null view writes zeros so the snapshot keeps its size.
  const csound_view zero{};
  if (!v) v = &zero;
  // The order must match get_sound_view; adding a field to csound_view changes SOUND_VIEW_WORDS,
  // so both lists must gain it too.
  for (int x : {v->sfx, v->pattern, v->mode, v->scroll, v->sfx_first, v->sfx_last, v->pattern_first, v->pattern_last})
    put_i32(out, x);
}

void get_sound_view(const unsigned char *p, csound_view *v) {
  // A null view skips the view words.
  if (!v) return;
  for (int *x :
       {&v->sfx, &v->pattern, &v->mode, &v->scroll, &v->sfx_first, &v->sfx_last, &v->pattern_first, &v->pattern_last}) {
    *x = get_i32(p);
    p += 4;
  }
}

void put_bmp_view(std::vector<unsigned char> &out, const cbmp_view *v) {
  // Seven words, kind excluded, in the same order get_bmp_view reads.
  for (int x : {v->origin_x, v->origin_y, v->cell_size, v->small_layout, v->sprite, v->block, v->zoom}) put_i32(out, x);
}

void get_bmp_view(const unsigned char *p, cbmp_view *v) {
  for (int *x : {&v->origin_x, &v->origin_y, &v->cell_size, &v->small_layout, &v->sprite, &v->block, &v->zoom}) {
    *x = get_i32(p);
    p += 4;
  }
}

cbitmap *edited_bitmap(ccart *cart, int kind) {
  if (!cart) return nullptr;
  // Any other kind, or a bitmap that is not 8-bit, gives null, and every caller then fails with 1
  // or null.
  cbitmap *b = kind == K3_EDIT_MAP ? cart->map : kind == K3_EDIT_SPRITES ? cart->sprites : nullptr;
  return b && b->bpp == 8 ? b : nullptr;
}

// Map rows 32-63 and sprite rows 64-127 are one memory: the side just
// written wins.
void sync_shared(ccart *cart, int kind) {
  // Whichever side was just written is pushed to the other.
  if (kind == K3_EDIT_MAP) sync_shared_map_to_gfx(cart);
  else sync_shared_gfx_to_map(cart);
}

// The undo snapshot of a bitmap editor: pixels, kind word, then (sprites)
// flags and spare pixels, then the view.
int bmp_state_size(const cbitmap *b, int kind, const cbitmap *spare) {
  // Pixels, the 4-byte kind word and 28 view bytes; sprites add a byte per sprite flag and the
  // spare's pixels.
  int size = b->width * b->height + 4 + 4 * BMP_VIEW_WORDS;
  if (kind == K3_EDIT_SPRITES) size += CCART_SPRITE_FLAGS + spare->width * spare->height;
  return size;
}

}  // namespace

// ------------------------------------------------------------------ clipboard

void cclipboard_reset(cclipboard *clip) {
  if (!clip) return;
  // Zeroing every field also clears the marked move.
  vusk_destroy_kuvo3_cart(clip->cart);
  *clip = {};
}

int cclipboard_take_text(cclipboard *clip, const char *text) {
  // A null clipboard fails like text without a code.
  if (!clip) return 1;
  ccart *c = convert_bbs_code_to_song(text);
  if (!c) return 1;
  replace_clip_cart(clip, c);
  return 0;
}

// ------------------------------------------------------------------ note columns

int do_copy_sfx(ccart *cart, dbmp *d, cbitmap *notes, const csound_view *view) {
  // d may be null: then every field of every note is copied.
  if (!cart || !is_note_bitmap(notes) || !view || view->sfx < 0 || view->sfx >= CCART_SFX_COUNT) return -1;
  // An inactive selection counts as none.
  cbitmap *sel = d && selection_active(d) ? d->selection : nullptr;
  // Cells that are not selected stay 255, so a later paste leaves those fields alone.
  fill_bitmap(notes, K3_NOTE_UNSET);
  int count = 0;
  for (int y = 0; y < CCART_SFX_NOTES; y++) {
    bool any = false;
    for (int x = 0; x < K3_NOTE_COLUMNS; x++) {
      // Mask cells outside the selection bitmap count as not selected.
      bool selected = !sel || (x < sel->width && y < sel->height && sel->rows[y][x]);
      if (!selected) continue;
      notes->rows[y][x] = (unsigned char)note_field(cart->sfx[view->sfx].notes[y], x);
      any = true;
    }
    count += any;
  }
  message("copied %d notes", count);
  return count;
}

int do_paste_sfx(ccart *cart, cbitmap *notes, const csound_view *view) {
  if (!cart || !is_note_bitmap(notes) || !view || view->sfx < 0 || view->sfx >= CCART_SFX_COUNT) return -1;
  int count = set_notes(cart->sfx[view->sfx], notes);
  message("pasted %d notes", count);
  return count;
}

int restore_sfx(ccart *cart, int n, cbitmap *notes) {
  if (!cart || !is_note_bitmap(notes) || n < 0 || n >= CCART_SFX_COUNT) return 1;
  set_notes(cart->sfx[n], notes);
  fill_bitmap(notes, K3_NOTE_UNSET);
  return 0;
}

// Left empty, so a call changes nothing.
void backup_sfx(ccart *, int, cbitmap *) {}

// ------------------------------------------------------------------ runs of effects

int do_copy_sfxes(ccart *cart, cclipboard *clip, const csound_view *view, int move) {
  if (!cart || !clip || !view) return -1;
  int a, n;
  // An empty selection returns 0 before the clipboard is touched.
  if (!clamp_range(view->sfx_first, view->sfx_last, CCART_SFX_COUNT, a, n)) return 0;
  ccart *c = vusk_create_kuvo3_cart();
  if (!c) return -1;
  // The run lands at effects 0..n-1 of the clipboard cart.
  for (int i = 0; i < n; i++) c->sfx[i] = cart->sfx[a + i];
  // A pattern count of 0 marks an effects clipboard, the only kind do_paste_sfxes places.
  c->sprite_flags[0] = n;
  c->sprite_flags[1] = 0;
  replace_clip_cart(clip, c);
  // The marker is set after replace_clip_cart, which clears it.
  if (move) {
    clip->move_cart = cart;
    clip->move_first = a;
    clip->move_count = n;
  }
  // out is null, so the code goes only to the system clipboard.
  convert_sfxes_to_bbs_code(c, n, nullptr, 1);
  message(move ? "marked %d sfx to move" : "copied %d sfx", n);
  return n;
}

namespace {

int move_sfxes(ccart *cart, cclipboard *clip, int t) {
  int a = clip->move_first;
  // The run is cut to fit from t: move_count 10 with t 60 moves 4.
  int k = std::min(clip->move_count, CCART_SFX_COUNT - t);
  // The marker is cleared before the checks, so a marked move is used at most once, even when it
  // fails them.
  clip->move_cart = nullptr;
  clip->move_first = clip->move_count = 0;
  if (a < 0 || k <= 0 || a + k > CCART_SFX_COUNT) return 0;
  // With t equal to a nothing changes, but the move is still reported.
  if (t != a) {
    // The run is copied out first, so an overlapping move (a 2, t 4, k 5) does not read slots it
    // has already overwritten; the source slots are reset with their own numbers before the run is
    // written.
    std::vector<csfx> run(cart->sfx + a, cart->sfx + a + k);
    for (int i = 0; i < k; i++) csfx_reset(&cart->sfx[a + i], a + i);
    for (int i = 0; i < k; i++) cart->sfx[t + i] = run[(size_t)i];
    // References into the run follow it; everything else keeps its number.
    for (auto &pattern : cart->patterns)
      for (int &v : pattern)
        if (v >= a && v < a + k) v += t - a;
    for (csfx &sfx : cart->sfx)
      for (csfx_note &note : sfx.notes) {
        int w = note.waveform & 7;
        // An instrument number has 3 bits: one moved past 7 keeps its number.
        if (note.instrument && w >= a && w < a + k && w + t - a < 8) note.waveform = w + t - a;
      }
  }
  message("moved %d sfx", k);
  return k;
}

}  // namespace

int do_paste_sfxes(ccart *cart, cclipboard *clip, const csound_view *view) {
  if (!cart || !clip || !view || view->sfx < 0 || view->sfx >= CCART_SFX_COUNT) return -1;
  int t = view->sfx;
  // A marked move applies only when pasting into the cart it was marked in.
  if (clip->move_cart == cart && clip->move_count > 0) return move_sfxes(cart, clip, t);
  // An "[sfx]" code on the system clipboard takes precedence over the clipboard cart.
  take_system_clipboard(clip);
  int k = 0;
  // Word 1 is the pattern count: a pattern clipboard places nothing here and the paste reports 0.
  if (clip->cart && clip->cart->sprite_flags[1] == 0) {
    // A pattern clipboard keeps its effects at their own numbers: no run.
    int n = std::clamp(clip->cart->sprite_flags[0], 0, CCART_SFX_COUNT);
    // Example: 10 effects pasted at 60 place 4.
    k = std::min(n, CCART_SFX_COUNT - t);
    for (int i = 0; i < k; i++) cart->sfx[t + i] = clip->cart->sfx[i];
  }
  message("pasted %d sfx", k);
  return k;
}

// ------------------------------------------------------------------ patterns

int do_copy_patterns(ccart *cart, cclipboard *clip, const csound_view *view, int cut) {
  if (!cart || !clip || !view) return -1;
  int a, m;
  if (!clamp_range(view->pattern_first, view->pattern_last, CCART_PATTERN_COUNT, a, m)) return 0;
  ccart *c = vusk_create_kuvo3_cart();
  if (!c) return -1;
  // All effects are copied, so the patterns keep their effect numbers in the clipboard cart.
  std::copy(cart->sfx, cart->sfx + CCART_SFX_COUNT, c->sfx);
  for (int i = 0; i < m; i++) {
    std::copy(cart->patterns[a + i], cart->patterns[a + i] + CCART_PATTERN_CHANNELS, c->patterns[i]);
    c->pattern_flags[i] = cart->pattern_flags[a + i];
  }
  c->sprite_flags[0] = CCART_SFX_COUNT;
  c->sprite_flags[1] = m;
  replace_clip_cart(clip, c);
  // The code is written before the cut, so it holds the patterns as they were.
  convert_patterns_to_bbs_code(c, m, nullptr, 1);
  if (cut)
    for (int i = 0; i < m; i++) {
      // Example: channel 2 of a cut pattern gets 64 + 1 + 2 = 67.
      for (int ch = 0; ch < CCART_PATTERN_CHANNELS; ch++) cart->patterns[a + i][ch] = CLIP_SILENT_CHANNEL + 1 + ch;
      cart->pattern_flags[a + i] = 0;
    }
  message(cut ? "cut %d patterns" : "copied %d patterns", m);
  return m;
}

int do_paste_patterns(ccart *cart, cclipboard *clip, const csound_view *view, int *added) {
  if (added) *added = 0;
  if (!cart || !clip || !view || view->pattern < 0 || view->pattern >= CCART_PATTERN_COUNT) return -1;
  int t = view->pattern;
  take_system_clipboard(clip);
  ccart *c = clip->cart;
  // Without a clipboard cart nothing is pasted, and the message still shows 0.
  int m = c ? std::clamp(c->sprite_flags[1], 0, CCART_PATTERN_COUNT) : 0;
  int k = std::min(m, CCART_PATTERN_COUNT - t);
  int slot_of[CCART_SFX_COUNT];  // clipboard effect -> cart effect, -1 not placed yet
  // Marks the slots this paste has claimed, so two different clipboard effects cannot share one
  // silent slot.
  bool used[CCART_SFX_COUNT] = {};
  std::fill(slot_of, slot_of + CCART_SFX_COUNT, -1);
  int new_sfx = 0;
  unsigned char want[KUVO3_SFX_BYTES], have[KUVO3_SFX_BYTES];
  for (int i = 0; i < k; i++) {
    for (int ch = 0; ch < CCART_PATTERN_CHANNELS; ch++) {
      int v = c->patterns[i][ch];
      // A negative channel becomes CLIP_SILENT_CHANNEL; a value at or past the effect count, such
      // as a cut pattern's 66, is copied as it is.
      if (v < 0 || v >= CCART_SFX_COUNT) {
        cart->patterns[t + i][ch] = v < 0 ? CLIP_SILENT_CHANNEL : v;
        continue;
      }
      // Each clipboard effect is resolved once; later channels playing it reuse slot_of.
      if (slot_of[v] < 0) {
        sfx_bytes(c, v, want);
        int slot = -1;
        // s -1 tries the effect's own number, then 0 upward; the first byte-identical slot wins,
        // so a match at its own number 5 beats one at 2.
        for (int s = -1; s < CCART_SFX_COUNT && slot < 0; s++) {
          int n = s < 0 ? v : s;  // its own number first
          sfx_bytes(cart, n, have);
          if (!memcmp(want, have, sizeof want)) slot = n;
        }
        if (slot < 0) {
          // Only silent slots this paste has not claimed may take a new effect.
          for (int s = 0; s < CCART_SFX_COUNT && slot < 0; s++)
            if (!used[s] && sfx_silent(cart->sfx[s])) slot = s;
          if (slot >= 0) {
            cart->sfx[slot] = c->sfx[v];
            new_sfx++;
          }
        }
        // A reused slot is claimed too, so a later effect cannot be written over it.
        if (slot >= 0) used[slot] = true;
        // No match and no free slot leaves the channel silent.
        slot_of[v] = slot >= 0 ? slot : CLIP_SILENT_CHANNEL;
      }
      cart->patterns[t + i][ch] = slot_of[v];
    }
    cart->pattern_flags[t + i] = c->pattern_flags[i];
  }
  if (added) *added = new_sfx;
  message("pasted %d patterns, added %d sfx", k, new_sfx);
  return k;
}

// ------------------------------------------------------------------ backups

int backup_bmp(dbmp *d, ccart *cart, int kind) {
  cbitmap *b = edited_bitmap(cart, kind);
  if (!d || !d->backup || !b) return 1;
  // Only the region both bitmaps cover is copied.
  int w = std::min(b->width, d->backup->width), h = std::min(b->height, d->backup->height);
  for (int y = 0; y < h; y++) memcpy(d->backup->rows[y], b->rows[y], (size_t)w);
  if (kind == K3_EDIT_SPRITES) memcpy(d->sprite_flags, cart->sprite_flags, sizeof d->sprite_flags);
  return 0;
}

int restore_bmp(dbmp *d, ccart *cart, int kind) {
  cbitmap *b = edited_bitmap(cart, kind);
  if (!d || !d->backup || !b) return 1;
  int w = std::min(b->width, d->backup->width), h = std::min(b->height, d->backup->height);
  // Swapping leaves the pre-restore pixels in the backup.
  for (int y = 0; y < h; y++) std::swap_ranges(b->rows[y], b->rows[y] + w, d->backup->rows[y]);
  if (kind == K3_EDIT_SPRITES)
    std::swap_ranges(cart->sprite_flags, cart->sprite_flags + CCART_SPRITE_FLAGS, d->sprite_flags);
  sync_shared(cart, kind);
  return 0;
}

int backup_audio(ccart *cart, const csound_view *view, cfile **backup) {
  if (!cart || !backup) return 1;
  // The new snapshot is made before the old one is freed, so a failure leaves *backup as it was.
  cfile *s = create_undo_sfx64_state(cart, view);
  if (!s) return 1;
  vusk_destroy_buffer(*backup);
  *backup = s;
  return 0;
}

int restore_audio(ccart *cart, csound_view *view, cfile **backup) {
  if (!cart || !backup || !*backup) return 1;
  // The current state is captured first so it becomes the backup; if the restore fails it is freed
  // and the cart and *backup stay unchanged.
  cfile *now = create_undo_sfx64_state(cart, view);
  if (!now) return 1;
  if (restore_undo_sfx64_state(*backup, cart, view) != 0) {
    vusk_destroy_buffer(now);
    return 1;
  }
  vusk_destroy_buffer(*backup);
  *backup = now;
  return 0;
}

// ------------------------------------------------------------------ undo snapshots

cfile *create_undo_sfx64_state(ccart *cart, const csound_view *view) {
  if (!cart) return nullptr;
  std::vector<unsigned char> out;
  out.reserve(SFX64_SIZE);
  for (const csfx &sfx : cart->sfx) {
    // Four header words per effect, then five per note, in the order the restore reads them.
    for (int x : {sfx.editor_mode, sfx.speed, sfx.loop_start, sfx.loop_end}) put_i32(out, x);
    for (const csfx_note &note : sfx.notes)
      for (int x : {note.pitch, note.waveform, note.volume, note.effect, note.instrument}) put_i32(out, x);
  }
  // Only the sound block: the sprite flags behind it belong to another editor.
  for (const auto &pattern : cart->patterns)
    for (int v : pattern) put_i32(out, v);
  for (int f : cart->pattern_flags) put_i32(out, f);
  put_sound_view(out, view);
  return to_buffer(out);
}

int restore_undo_sfx64_state(cfile *state, ccart *cart, csound_view *view) {
  // The exact size check rejects bitmap snapshots and truncated buffers before anything is
  // written.
  if (!cart || !is_buffer(state) || state->size != SFX64_SIZE) return 1;
  const unsigned char *p = state->data;
  auto next = [&p] {
    int v = get_i32(p);
    p += 4;
    return v;
  };
  for (csfx &sfx : cart->sfx) {
    for (int *x : {&sfx.editor_mode, &sfx.speed, &sfx.loop_start, &sfx.loop_end}) *x = next();
    for (csfx_note &note : sfx.notes)
      for (int *x : {&note.pitch, &note.waveform, &note.volume, &note.effect, &note.instrument}) *x = next();
  }
  for (auto &pattern : cart->patterns)
    for (int &v : pattern) v = next();
  for (int &f : cart->pattern_flags) f = next();
  // The last 32 bytes are the view; a null view leaves them unread.
  get_sound_view(p, view);
  return 0;
}

cfile *create_undo_bmp_state(ccart *cart, dbmp *d, const cbmp_view *view) {
  if (!view) return nullptr;
  cbitmap *b = edited_bitmap(cart, view->kind);
  cbitmap *spare = d ? d->spare : nullptr;
  // The sprite sheet needs d's spare bitmap; the map does not.
  if (!b || (view->kind == K3_EDIT_SPRITES && !spare)) return nullptr;
  std::vector<unsigned char> out;
  out.reserve((size_t)bmp_state_size(b, view->kind, spare));
  for (int y = 0; y < b->height; y++) out.insert(out.end(), b->rows[y], b->rows[y] + b->width);
  // The kind word lets a restore reject a snapshot of the other editor.
  put_i32(out, view->kind == K3_EDIT_MAP ? 1 : 0);
  if (view->kind == K3_EDIT_SPRITES) {
    // A flag is one byte in memory, so 256 bytes hold all of them.
    for (int f : cart->sprite_flags) out.push_back((unsigned char)f);
    for (int y = 0; y < spare->height; y++) out.insert(out.end(), spare->rows[y], spare->rows[y] + spare->width);
  }
  put_bmp_view(out, view);
  return to_buffer(out);
}

namespace {

// The body positions an undo patch writes literally, when the patch is well
// formed for a state of state_size bytes; empty otherwise.
bool patch_changes(const cfile *patch, int state_size, std::vector<int> &changed) {
  // The patch holds int32 body, prefix and suffix at its start, a bitmap of changed positions from
  // byte 12, and an int32 tail at its end, so it needs at least 16 bytes.
  if (!is_buffer(patch) || patch->size < 16) return false;
  const unsigned char *p = patch->data;
  int body = get_i32(p), prefix = get_i32(p + 4), suffix = get_i32(p + 8),
      tail = get_i32(patch->data + patch->size - 4);
  // A body that does not fit this state rejects the patch, and the caller then restores every
  // pixel.
  if (tail < 0 || body < 0 || prefix < 0 || suffix < 0 || body != state_size - tail) return false;
  int64_t middle = (int64_t)body - prefix - suffix;
  // Nothing lies between prefix and suffix: the patch is well formed but changes nothing, so no
  // pixels are written.
  if (middle <= 0) return true;
  // The change bitmap must end before the tail word.
  if (12 + (middle + 7) / 8 > patch->size - 4) return false;
  for (int64_t l = 0; l < middle; l++)
    if (p[12 + l / 8] >> (l % 8) & 1) changed.push_back(prefix + (int)l);
  return true;
}

}  // namespace

int restore_undo_bmp_state(cfile *state, cfile *patch, ccart *cart, dbmp *d, cbmp_view *view) {
  if (!view || !is_buffer(state)) return 1;
  int kind = view->kind;
  cbitmap *b = edited_bitmap(cart, kind);
  cbitmap *spare = d ? d->spare : nullptr;
  if (!b || (kind == K3_EDIT_SPRITES && !spare)) return 1;
  if (state->size != bmp_state_size(b, kind, spare)) return 1;
  const unsigned char *p = state->data;
  int pixels = b->width * b->height;
  // The kind word sits just after the pixels; a mismatch fails before anything is written.
  if (get_i32(p + pixels) != (kind == K3_EDIT_MAP ? 1 : 0)) return 1;
  std::vector<int> changed;
  if (patch_changes(patch, state->size, changed)) {
    for (int at : changed)
      if (at < pixels) b->rows[at / b->width][at % b->width] = p[at];
  } else {
    for (int y = 0; y < b->height; y++) memcpy(b->rows[y], p + y * b->width, (size_t)b->width);
  }
  // Steps over the pixels and the kind word.
  p += pixels + 4;
  if (kind == K3_EDIT_SPRITES) {
    // Each flag comes back as a byte value, 0-255.
    for (int &f : cart->sprite_flags) f = *p++;
    for (int y = 0; y < spare->height; y++, p += spare->width) memcpy(spare->rows[y], p, (size_t)spare->width);
  }
  get_bmp_view(p, view);
  // Written after everything else, so the shared rows match the restored bitmap.
  sync_shared(cart, kind);
  return 0;
}
