// The editors' copy, paste and undo operations on a cart: note columns of one
// sound effect, runs of sound effects (copy, paste, move), music patterns
// (copy, cut, paste), backups and undo snapshots of the sprite sheet, the map
// and the sound block. The player has no editors; whatever an editor would
// show (current effect, selections, scroll and zoom) comes in as a plain view
// record from the caller. Copies and pastes report on the message bar.
#pragma once

#include "cart/cart_clip.h"

struct cfile;

// ---- views

// What the sound editors show. Undo snapshots keep every field, in this
// order, as int32.
struct csound_view {
  int sfx;        // the effect being edited: note copy and paste, paste target
  int pattern;    // the selected pattern: pattern paste target
  int mode;       // editor page, kept for undo only
  int scroll;     // kept for undo only
  int sfx_first;  // selected effects, inclusive
  int sfx_last;
  int pattern_first;  // selected patterns, inclusive
  int pattern_last;
};

// ---- transfer buffer

// The editors' clipboard: a cart holding what was copied (sprite-flag words
// 0 and 1 give the number of effects, 64 for patterns, and of patterns), and
// a run of effects marked to move.
struct cclipboard {
  ccart *cart;       // owned; null until the first copy
  ccart *move_cart;  // the cart the move was marked in; null: no move
  int move_first;
  int move_count;
};

// Frees the clipboard cart and forgets a marked move.
void cclipboard_reset(cclipboard *clip);
// Replaces the clipboard cart by the first "[sfx]" code of the text (a
// marked move is forgotten). 0 taken; 1 no complete code, clipboard unchanged.
int cclipboard_take_text(cclipboard *clip, const char *text);

// ---- note columns of one effect

// The note bitmap is 6 x 32 (at least): column 0 pitch modulo 12, 1 octave,
// 2 waveform, 3 volume, 4 effect, 5 instrument flag (0 or 1); row n is note
// n; 255 marks a value that was not selected.
enum { K3_NOTE_COLUMNS = 6, K3_NOTE_UNSET = 255 };

// Copies the cells of effect view->sfx that the selection mask of d selects
// (column = field, row = note; everything without a selection) into notes.
// Returns the number of notes with a value copied, -1 for bad arguments.
int do_copy_sfx(ccart *cart, dbmp *d, cbitmap *notes, const csound_view *view);
// Sets the values of the note bitmap in effect view->sfx, same rows. Returns
// the number of notes that took a value, -1 for bad arguments.
int do_paste_sfx(ccart *cart, cbitmap *notes, const csound_view *view);
// Sets effect n's notes from the note bitmap like a paste, then empties the
// bitmap (every cell 255) so that it restores nothing twice. 0 done, 1 bad
// arguments.
int restore_sfx(ccart *cart, int n, cbitmap *notes);
// The note editor keeps no backup of its own.
void backup_sfx(ccart *cart, int n, cbitmap *notes);

// ---- runs of effects

// Copies effects view->sfx_first..sfx_last to the clipboard (effects 0..n-1
// of its cart) and its "[sfx]" code to the system clipboard. With move set
// the run is also marked to be moved by the next paste into the same cart.
// Returns n; 0 for an empty selection (nothing changes, nothing is shown).
int do_copy_sfxes(ccart *cart, cclipboard *clip, const csound_view *view, int move);
// Pastes at view->sfx: a marked move moves the run there, clearing the slots
// it leaves and renumbering pattern channels and custom-instrument notes that
// pointed into the run; otherwise the clipboard's effects are copied there
// (from an "[sfx]" code on the system clipboard when there is one). Effects
// past 63 are dropped. Returns the number placed, -1 for bad arguments.
int do_paste_sfxes(ccart *cart, cclipboard *clip, const csound_view *view);

// ---- music patterns

// A pattern channel that plays no effect: a cut pattern gets
// CLIP_SILENT_CHANNEL + 1 + channel, and a pasted channel whose effect found
// no room gets CLIP_SILENT_CHANNEL. Memory keeps only 7 bits of a channel,
// so these stay silent through cart images and a running cart's memory.
constexpr int CLIP_SILENT_CHANNEL = 64;

// Copies patterns view->pattern_first..pattern_last (with all 64 effects) to
// the clipboard and its "[sfx]" code to the system clipboard; with cut set
// the patterns are emptied. Returns the count; 0 for an empty selection.
int do_copy_patterns(ccart *cart, cclipboard *clip, const csound_view *view, int cut);
// Pastes the clipboard's patterns from view->pattern on (those past 63 are
// dropped). Each channel's effect is matched against the cart: an identical
// effect is reused (its own number first), else it goes to the first slot
// whose notes all have volume 0 and that this paste has not used, else the
// channel is left silent. Returns the patterns pasted (and the effects added
// in *added when given), -1 for bad arguments.
int do_paste_patterns(ccart *cart, cclipboard *clip, const csound_view *view, int *added);

// ---- backups and undo snapshots

// The sprite sheet (with the sprite flags) or the map of a cart kept in d's
// backup bitmap; restore_bmp swaps the two, so a second restore redoes.
// The shared map and sprite rows are synced after a restore. 0 done, 1 bad
// arguments.
int backup_bmp(dbmp *d, ccart *cart, int kind);
int restore_bmp(dbmp *d, ccart *cart, int kind);

// The sound block of a cart kept in *backup (an undo snapshot);
// restore_audio swaps the cart and *backup. 0 done, 1 nothing to restore or
// bad arguments.
int backup_audio(ccart *cart, const csound_view *view, cfile **backup);
int restore_audio(ccart *cart, csound_view *view, cfile **backup);

// A buffer with the 64 effects as raw int32 (164 each), the 256 pattern
// channels and 64 pattern flags as int32, then the view. Null when memory
// runs out or an argument is missing.
cfile *create_undo_sfx64_state(ccart *cart, const csound_view *view);
// Reads such a buffer back into the cart and the view (when given). 0 done;
// 1 when the buffer is not a snapshot of this shape (nothing changes).
int restore_undo_sfx64_state(cfile *state, ccart *cart, csound_view *view);

// A buffer with the pixels of the cart's map or sprite sheet (view->kind);
// then for the map an int32 1 and the view, for the sprite sheet an int32 0,
// the 256 sprite flags a byte each, d's spare pixels and the view.
cfile *create_undo_bmp_state(ccart *cart, dbmp *d, const cbmp_view *view);
// Reads such a buffer back. With the patch an undo or redo applied to reach
// this state (cundo_stack's last_restored), only the pixels it changed are
// written, so edits outside it stay; without one every pixel is. 0 done;
// 1 when the buffer is not a snapshot of view->kind's shape (nothing changes).
int restore_undo_bmp_state(cfile *state, cfile *patch, ccart *cart, dbmp *d, cbmp_view *view);
