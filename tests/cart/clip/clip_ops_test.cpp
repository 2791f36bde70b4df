// The editors' copy, paste and undo operations: round trips through the
// clipboard cart, moves with renumbering, pattern pastes that reuse or add
// effects, undo snapshots, and hostile clipboard codes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cart/cart_clip.h"
#include "cart/cart_clip_ops.h"
#include "cart/cart_hooks.h"
#include "cart/ccart.h"
#include "console/k3_memory.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/platform/vusk_clipboard.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/text/vusk_undo.h"

namespace {

// The show_message hook appends " (wrong time)" when the duration is not 2000 ms, so every message
// check also checks the duration.
std::vector<std::string> messages;

// Fixture with two empty carts: cart is the source and other a second cart for cross-cart pastes.
// clip is the editors' clipboard and view holds the selection and the target slot each operation
// reads.
class ClipOps : public ::testing::Test {
protected:
  void SetUp() override {
    messages.clear();
    ccart_hooks.show_message = [](const char *text, int ms) {
      messages.push_back(std::string(text) + (ms == 2000 ? "" : " (wrong time)"));
    };
    // Codes left on the system clipboard by other tests would be pasted.
    vusk_set_clipboard_text("");
    // other lets pastes into a different cart be told apart from pastes into the source, which
    // renumber or reuse differently.
    cart = vusk_create_kuvo3_cart();
    other = vusk_create_kuvo3_cart();
  }
  void TearDown() override {
    cclipboard_reset(&clip);
    vusk_destroy_kuvo3_cart(cart);
    vusk_destroy_kuvo3_cart(other);
    ccart_hooks.show_message = nullptr;
  }
  // Effect n with recognisable notes: volume 0 only when loud is false.
  static void fill_sfx(ccart *c, int n, int seed, bool loud = true) {
    csfx &s = c->sfx[n];
    // Speed 1 to 50 and varied loop points make effects from different seeds differ in their
    // header fields too.
    s.speed = 1 + seed % 50;
    s.loop_start = seed % 7;
    s.loop_end = seed % 11;
    s.editor_mode = seed & 1;
    for (int i = 0; i < CCART_SFX_NOTES; i++) {
      // Note fields in order: pitch 0..63, waveform 0..7, volume (1..7 when loud, else 0), effect
      // 0..7, and the instrument flag left 0.
      s.notes[i] = {(seed + i) % 64, (seed + i) % 8, loud ? 1 + (seed + i) % 7 : 0, i % 8, 0};
    }
  }
  // Compares every byte of the effect, header fields included, so any field lost in a round trip
  // fails.
  static bool same_sfx(const csfx &a, const csfx &b) { return memcmp(&a, &b, sizeof(csfx)) == 0; }

  ccart *cart = nullptr, *other = nullptr;
  // Zero-initialised; TearDown's cclipboard_reset releases whatever the operations stored in it.
  cclipboard clip{};
  csound_view view{};
};

TEST_F(ClipOps, EffectsCopiedThenPastedEqualTheirSources) {
  for (int i = 0; i < 64; i++) fill_sfx(cart, i, i * 3 + 1);
  view.sfx_first = 10, view.sfx_last = 14;
  // The selection 10 to 14 is inclusive, so 5 effects; the last argument 0 copies rather than
  // marks.
  EXPECT_EQ(do_copy_sfxes(cart, &clip, &view, 0), 5);
  view.sfx = 40;
  EXPECT_EQ(do_paste_sfxes(other, &clip, &view), 5);
  for (int i = 0; i < 5; i++) EXPECT_TRUE(same_sfx(other->sfx[40 + i], cart->sfx[10 + i])) << i;
  csfx blank{};
  // csfx_reset is given the slot number, so the blank is built for slot 39 itself.
  csfx_reset(&blank, 39);
  EXPECT_TRUE(same_sfx(other->sfx[39], blank)) << "untouched slots keep their defaults";
  // Near the end only what fits is placed.
  view.sfx = 62;
  // From slot 62 only 62 and 63 fit: 2 are placed and slot 63 receives the second copied effect,
  // cart's 11.
  EXPECT_EQ(do_paste_sfxes(other, &clip, &view), 2);
  EXPECT_TRUE(same_sfx(other->sfx[63], cart->sfx[11]));
  EXPECT_EQ(messages, (std::vector<std::string>{"copied 5 sfx", "pasted 5 sfx", "pasted 2 sfx"}));
}

// A copy with the last argument 1 marks effects 2 to 4; pasting into the same cart at 5 moves them
// to 5 to 7. References into the run shift by 3 (pattern 3 to 6, 4 to 7, instrument 2 to 5) while
// 10, instrument 6 and a plain waveform 3 stay.
TEST_F(ClipOps, MoveRenumbersReferencesIntoTheRunOnly) {
  for (int i = 0; i < 12; i++) fill_sfx(cart, i, 5 * i + 2);
  csfx moved[3] = {cart->sfx[2], cart->sfx[3], cart->sfx[4]};
  cart->patterns[0][0] = 3;   // into the run
  cart->patterns[0][1] = 10;  // outside
  cart->patterns[7][3] = 4;
  // Instrument notes: 2 is in the run, 6 outside; a plain waveform 3 is no reference.
  cart->sfx[20].notes[0] = {12, 2, 5, 0, CSFX_CUSTOM_INSTRUMENT};
  cart->sfx[20].notes[1] = {12, 6, 5, 0, CSFX_CUSTOM_INSTRUMENT};
  cart->sfx[20].notes[2] = {12, 3, 5, 0, 0};
  view.sfx_first = 2, view.sfx_last = 4;
  EXPECT_EQ(do_copy_sfxes(cart, &clip, &view, 1), 3);
  view.sfx = 5;
  EXPECT_EQ(do_paste_sfxes(cart, &clip, &view), 3);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(same_sfx(cart->sfx[5 + i], moved[i])) << i;
  csfx blank{};
  csfx_reset(&blank, 2);
  EXPECT_TRUE(same_sfx(cart->sfx[2], blank)) << "the slots left behind are cleared";
  EXPECT_EQ(cart->patterns[0][0], 6);
  EXPECT_EQ(cart->patterns[0][1], 10);
  EXPECT_EQ(cart->patterns[7][3], 7);
  EXPECT_EQ(cart->sfx[20].notes[0].waveform, 5);
  EXPECT_EQ(cart->sfx[20].notes[1].waveform, 6);
  EXPECT_EQ(cart->sfx[20].notes[2].waveform, 3);
  // The mark is used up: the next paste copies.
  view.sfx = 30;
  // The mark was used by the move, so this paste at 30 is a copy and changes no reference.
  EXPECT_EQ(do_paste_sfxes(cart, &clip, &view), 3);
  EXPECT_EQ(cart->patterns[0][0], 6);
  EXPECT_EQ(messages, (std::vector<std::string>{"marked 3 sfx to move", "moved 3 sfx", "pasted 3 sfx"}));

  // An instrument number that would pass 7 keeps its number; a move into
  // another cart is a plain paste.
  cart->sfx[21].notes[0] = {12, 5, 5, 0, CSFX_CUSTOM_INSTRUMENT};
  cart->patterns[1][0] = 5;
  view.sfx_first = view.sfx_last = 5;
  do_copy_sfxes(cart, &clip, &view, 1);
  view.sfx = 40;
  // A paste of marked effects into the other cart copies them and leaves the source cart's
  // references alone.
  do_paste_sfxes(other, &clip, &view);
  EXPECT_TRUE(same_sfx(other->sfx[40], cart->sfx[5]));
  EXPECT_EQ(cart->patterns[0][0], 6) << "a paste into another cart renumbers nothing";
  // Effect 5 is marked again and pasted into its own cart at 40, which is the move checked below.
  do_copy_sfxes(cart, &clip, &view, 1);
  do_paste_sfxes(cart, &clip, &view);
  EXPECT_EQ(cart->sfx[21].notes[0].waveform, 5);
  EXPECT_EQ(cart->patterns[1][0], 40) << "pattern channels have room";
}

TEST_F(ClipOps, PatternsReuseIdenticalEffectsAndFillEmptySlots) {
  fill_sfx(cart, 3, 7);
  fill_sfx(cart, 9, 11);
  // Pattern 4 uses effects 3 and 9 with flags 1; pattern 5 uses 9 with flags 4.
  cart->patterns[4][0] = 3, cart->patterns[4][1] = 9, cart->pattern_flags[4] = 1;
  cart->patterns[5][0] = 9, cart->pattern_flags[5] = 4;
  view.pattern_first = 4, view.pattern_last = 5;
  EXPECT_EQ(do_copy_patterns(cart, &clip, &view, 0), 2);

  // Into the same cart everything is reused.
  int added = -1;
  view.pattern = 20;
  // Pasting into the source cart finds each effect where it already is, so added stays 0.
  EXPECT_EQ(do_paste_patterns(cart, &clip, &view, &added), 2);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(cart->patterns[20][0], 3);
  EXPECT_EQ(cart->patterns[20][1], 9);
  // The copied patterns' silent channels do not overwrite, so channel 2 keeps the value it started
  // with.
  EXPECT_EQ(cart->patterns[20][2], 67) << "silent channels stay as they were";
  EXPECT_EQ(cart->pattern_flags[21], 4);

  // Another cart: 9 is found at 30; 3 goes to the first silent slot (0 and 1
  // are in use).
  fill_sfx(other, 0, 1);
  fill_sfx(other, 1, 2);
  // other's slot 30 holds a copy of cart's effect 9, so 9 maps to 30; effect 3 has no match and
  // goes to slot 2, the first slot without a loud note, giving added 1.
  other->sfx[30] = cart->sfx[9];
  view.pattern = 0;
  EXPECT_EQ(do_paste_patterns(other, &clip, &view, &added), 2);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(other->patterns[0][0], 2);
  EXPECT_EQ(other->patterns[0][1], 30);
  EXPECT_EQ(other->patterns[1][0], 30);
  EXPECT_TRUE(same_sfx(other->sfx[2], cart->sfx[3]));

  // No silent slot left: the channel plays nothing, in memory too.
  ccart *full = vusk_create_kuvo3_cart();
  for (int i = 0; i < 64; i++) fill_sfx(full, i, 100 + i);
  EXPECT_EQ(do_paste_patterns(full, &clip, &view, &added), 2);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(full->patterns[0][0], CLIP_SILENT_CHANNEL);
  EXPECT_EQ(full->patterns[1][0], CLIP_SILENT_CHANNEL);
  vusk_destroy_kuvo3_cart(full);
  EXPECT_EQ(messages.back(), "pasted 2 patterns, added 0 sfx");
}

// Copy with the last argument 1 cuts: each channel of pattern 2 becomes CLIP_SILENT_CHANNEL + 1 +
// channel and the flags 0. Pasting back at 2 restores effect 3 and flags 2; a null added pointer
// is accepted.
TEST_F(ClipOps, CutEmptiesPatternsAndPastesBack) {
  fill_sfx(cart, 3, 7);
  cart->patterns[2][0] = 3, cart->pattern_flags[2] = 2;
  view.pattern_first = view.pattern_last = 2;
  EXPECT_EQ(do_copy_patterns(cart, &clip, &view, 1), 1);
  for (int ch = 0; ch < 4; ch++) EXPECT_EQ(cart->patterns[2][ch], CLIP_SILENT_CHANNEL + 1 + ch);
  EXPECT_EQ(cart->pattern_flags[2], 0);
  view.pattern = 2;
  EXPECT_EQ(do_paste_patterns(cart, &clip, &view, nullptr), 1);
  EXPECT_EQ(cart->patterns[2][0], 3);
  EXPECT_EQ(cart->pattern_flags[2], 2);
  EXPECT_EQ(messages, (std::vector<std::string>{"cut 1 patterns", "pasted 1 patterns, added 0 sfx"}));
}

TEST_F(ClipOps, NoteColumnsCopyWhatIsSelected) {
  // The notes bitmap has one row per note and 6 columns: 0 pitch within the octave, 1 octave, 3
  // volume, 5 instrument flag. The selection marks which fields to copy, and unselected fields
  // read K3_NOTE_UNSET.
  dbmp *d = create_dbmp(8, 32);
  cbitmap *notes = vusk_create_bitmap(6, 32, 8);
  cart->sfx[1].notes[4] = {40, 5, 6, 3, CSFX_CUSTOM_INSTRUMENT};
  cart->sfx[1].notes[5] = {13, 1, 2, 7, 0};
  // Pitch (column 0) and volume (column 3) of notes 4 and 5.
  for (int y : {4, 5})
    for (int x : {0, 3}) d->selection->rows[y][x] = 1;
  view.sfx = 1;
  // 2 notes are counted, not 4 fields.
  EXPECT_EQ(do_copy_sfx(cart, d, notes, &view), 2);
  EXPECT_EQ(notes->rows[4][0], 40 % 12);
  EXPECT_EQ(notes->rows[4][3], 6);
  EXPECT_EQ(notes->rows[4][1], K3_NOTE_UNSET);
  EXPECT_EQ(notes->rows[0][0], K3_NOTE_UNSET);
  other->sfx[7].notes[4] = {26, 4, 1, 1, 0};  // octave 2
  view.sfx = 7;
  // Only fields that are set replace the target's: note 4 of effect 7 keeps its octave (26 / 12 =
  // 2), so 24 + 40 % 12 = 28, and keeps waveform 4 and effect 1.
  EXPECT_EQ(do_paste_sfx(other, notes, &view), 2);
  const csfx_note &n = other->sfx[7].notes[4];
  EXPECT_EQ(n.pitch, 24 + 40 % 12) << "the octave is kept";
  EXPECT_EQ(n.volume, 6);
  EXPECT_EQ(n.waveform, 4);
  EXPECT_EQ(n.effect, 1);
  EXPECT_EQ(other->sfx[7].notes[5].volume, 2);

  // Without a selection every field of every note; restore_sfx sets them
  // and empties the bitmap.
  memset(d->selection->pixels, 0, 8 * 32);
  view.sfx = 1;
  EXPECT_EQ(do_copy_sfx(cart, d, notes, &view), 32);
  EXPECT_EQ(notes->rows[4][1], 40 / 12);
  EXPECT_EQ(notes->rows[4][5], 1);
  // restore_sfx writes every set field into effect 9 and resets the bitmap to unset, so the
  // following paste places 0 notes.
  EXPECT_EQ(restore_sfx(other, 9, notes), 0);
  for (int i = 0; i < 32; i++) EXPECT_EQ(memcmp(&other->sfx[9].notes[i], &cart->sfx[1].notes[i], sizeof(csfx_note)), 0);
  EXPECT_EQ(notes->rows[4][0], K3_NOTE_UNSET);
  EXPECT_EQ(do_paste_sfx(other, notes, &view), 0);
  // backup_sfx fills the bitmap from effect 1 without showing a message, as the message list
  // shows.
  backup_sfx(cart, 1, notes);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"copied 2 notes", "pasted 2 notes", "copied 32 notes", "pasted 0 notes"}));
  vusk_destroy_bitmap(notes);
  destroy_dbmp(d);
}

// Each case runs in turn on the same clipboard, view and carts, so later cases depend on what
// earlier ones stored. Messages are cleared before each case, which must show exactly its own
// message or none.
TEST_F(ClipOps, MessagesAndCountsOfEveryOperation) {
  for (int i = 0; i < 64; i++) fill_sfx(cart, i, i);
  struct op_case {
    const char *what;
    std::function<int()> run;
    int result;
    const char *message;  // null: nothing shown
  };
  cbitmap *notes = vusk_create_bitmap(6, 32, 8);
  const op_case cases[] = {
      {"copy one",
       [&] {
         view.sfx_first = view.sfx_last = 63;
         return do_copy_sfxes(cart, &clip, &view, 0);
       },
       1, "copied 1 sfx"},
      {"copy all",
       [&] {
         // A selection of -5 to 99 is held to 0 to 63, so all 64 effects are copied.
         view.sfx_first = -5, view.sfx_last = 99;
         return do_copy_sfxes(cart, &clip, &view, 0);
       },
       64, "copied 64 sfx"},
      {"paste at 60",
       [&] {
         // From 60 only 4 of the 64 fit.
         view.sfx = 60;
         return do_paste_sfxes(other, &clip, &view);
       },
       4, "pasted 4 sfx"},
      {"empty selection",
       [&] {
         // A selection with first above last copies nothing, returns 0 and shows no message.
         view.sfx_first = 5, view.sfx_last = 4;
         return do_copy_sfxes(cart, &clip, &view, 0);
       },
       0, nullptr},
      {"selection past the end",
       [&] {
         view.sfx_first = 64, view.sfx_last = 70;
         return do_copy_sfxes(cart, &clip, &view, 1);
       },
       0, nullptr},
      {"mark",
       [&] {
         view.sfx_first = 0, view.sfx_last = 1;
         return do_copy_sfxes(cart, &clip, &view, 1);
       },
       2, "marked 2 sfx to move"},
      {"move onto itself",
       [&] {
         // A move onto its own slots still counts and reports both effects.
         view.sfx = 0;
         return do_paste_sfxes(cart, &clip, &view);
       },
       2, "moved 2 sfx"},
      {"paste target out of range",
       [&] {
         // A target of 64 is out of range: -1 and no message.
         view.sfx = 64;
         return do_paste_sfxes(cart, &clip, &view);
       },
       -1, nullptr},
      {"patterns",
       [&] {
         view.pattern_first = 0, view.pattern_last = 63;
         return do_copy_patterns(cart, &clip, &view, 0);
       },
       64, "copied 64 patterns"},
      {"patterns at 62",
       [&] {
         view.pattern = 62;
         return do_paste_patterns(cart, &clip, &view, nullptr);
       },
       2, "pasted 2 patterns, added 0 sfx"},
      {"pattern sfx paste",
       [&] {
         // The clipboard now holds the 64 patterns, and an effect paste from it places 0 but still
         // reports.
         view.sfx = 0;
         return do_paste_sfxes(other, &clip, &view);
       },
       0, "pasted 0 sfx"},
      {"no patterns",
       [&] {
         view.pattern_first = 9, view.pattern_last = 3;
         return do_copy_patterns(cart, &clip, &view, 1);
       },
       0, nullptr},
      {"pattern target",
       [&] {
         view.pattern = -1;
         return do_paste_patterns(cart, &clip, &view, nullptr);
       },
       -1, nullptr},
      {"note sfx out of range",
       [&] {
         view.sfx = 64;
         return do_copy_sfx(cart, nullptr, notes, &view);
       },
       -1, nullptr},
      {"note bitmap too small",
       [&] {
         view.sfx = 0;
         // A bitmap without the notes bitmap's shape is refused with -1.
         return do_paste_sfx(cart, cart->label, &view);
       },
       -1, nullptr},
      {"no cart", [&] { return do_paste_patterns(nullptr, &clip, &view, nullptr); }, -1, nullptr},
      {"no view", [&] { return do_copy_sfxes(cart, &clip, nullptr, 0); }, -1, nullptr},
      {"restore out of range", [&] { return restore_sfx(cart, -1, notes); }, 1, nullptr},
  };
  for (const op_case &c : cases) {
    messages.clear();
    EXPECT_EQ(c.run(), c.result) << c.what;
    EXPECT_EQ(messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.what;
  }
  vusk_destroy_bitmap(notes);
}

TEST_F(ClipOps, HostileSoundCodesGiveClearResults) {
  fill_sfx(cart, 0, 3);
  std::string effect = "00";
  // An effect code is 00 followed by 68 bytes of 7f.
  for (int i = 0; i < 68; i++) effect += "7f";
  // More effects and patterns announced than carried.
  EXPECT_EQ(cclipboard_take_text(&clip, "[sfx]ff40"), 1);
  EXPECT_EQ(cclipboard_take_text(&clip, ("[sfx]0201" + effect).c_str()), 1);
  EXPECT_EQ(cclipboard_take_text(&clip, "[sfx]00ff"), 1) << "more than 64 patterns";
  EXPECT_EQ(clip.cart, nullptr);
  view.sfx = 0;
  // With no clipboard cart both pastes place nothing and return 0.
  EXPECT_EQ(do_paste_sfxes(cart, &clip, &view), 0) << "an empty clipboard pastes nothing";
  view.pattern = 0;
  EXPECT_EQ(do_paste_patterns(cart, &clip, &view, nullptr), 0);

  // 100 effects, all numbered 0: the count is held to 64.
  std::string many = "[sfx]6400";
  for (int i = 0; i < 100; i++) many += effect;
  ASSERT_EQ(cclipboard_take_text(&clip, many.c_str()), 0);
  // The count is held to 64, as the clipboard cart's sprite_flags[0] shows.
  EXPECT_EQ(clip.cart->sprite_flags[0], 64);
  view.sfx = 10;
  // From slot 10 only 54 slots remain (10 to 63).
  EXPECT_EQ(do_paste_sfxes(cart, &clip, &view), 54);

  // Channel values beyond the effects stay silent values.
  ASSERT_EQ(cclipboard_take_text(&clip, "[sfx]0001ff80407f0[/sfx]"), 0);
  int added = -1;
  view.pattern = 63;
  // With no effects in the code there is nothing to map, so every channel value is pasted as it
  // stands and none is added.
  EXPECT_EQ(do_paste_patterns(cart, &clip, &view, &added), 1);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(cart->patterns[63][0], 255);
  EXPECT_EQ(cart->patterns[63][1], 128);
  EXPECT_EQ(cart->patterns[63][2], 64);
  EXPECT_EQ(cart->patterns[63][3], 127);
}

TEST_F(ClipOps, CodesOnTheSystemClipboardPaste) {
  // The system clipboard needs SDL's video subsystem; the test is skipped when it cannot start.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
  for (int i = 0; i < 4; i++) fill_sfx(cart, i, 9 * i + 4);
  std::string code;
  convert_sfxes_to_bbs_code(cart, 4, &code, 0);
  // Text before the code is ignored: a paste with an empty clipboard cart finds the code on the
  // system clipboard and places all 4 effects.
  vusk_set_clipboard_text(("from elsewhere: " + code).c_str());
  view.sfx = 20;
  EXPECT_EQ(do_paste_sfxes(other, &clip, &view), 4);
  EXPECT_TRUE(same_sfx(other->sfx[23], cart->sfx[3]));
  // A copy puts its code there.
  view.sfx_first = 1, view.sfx_last = 2;
  do_copy_sfxes(cart, &clip, &view, 0);
  char *text = vusk_get_clipboard_text();
  // The copy's code begins with the count of 2 effects and 0 patterns.
  EXPECT_EQ(std::string(text).substr(0, 9), "[sfx]0200");
  vusk_free(text);
  // Cleared so later tests do not paste this code.
  vusk_set_clipboard_text("");
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---- undo snapshots

std::vector<unsigned char> bytes_of(cfile *f) { return {f->data, f->data + f->size}; }

// A bitmap view of the given kind with every other field 0.
cbmp_view bmp_view(int kind) {
  cbmp_view v{};
  v.kind = kind;
  return v;
}

TEST_F(ClipOps, SoundSnapshotRestoresTheSoundBlockAndView) {
  for (int i = 0; i < 64; i++) fill_sfx(cart, i, i + 1);
  cart->patterns[3][2] = 17, cart->pattern_flags[3] = 6, cart->sprite_flags[0] = 0x55;
  csound_view v{5, 6, 1, 2, 3, 4, 7, 8};
  cfile *before = create_undo_sfx64_state(cart, &v);
  ASSERT_NE(before, nullptr);
  // 164 = 32 notes * 5 fields + 4 effect fields and 320 = 64 patterns * (4 channels + flags), each
  // value stored in 4 bytes, plus the 8 view values.
  EXPECT_EQ(before->size, 64 * 164 * 4 + 320 * 4 + 8 * 4);
  // Edits, then restore.
  fill_sfx(cart, 12, 99);
  cart->sfx[0].notes[0].instrument = CSFX_CUSTOM_INSTRUMENT;
  cart->patterns[3][2] = 1, cart->pattern_flags[63] = 1, cart->sprite_flags[0] = 0x11;
  csound_view w{};
  // Restoring also writes the saved view into w.
  EXPECT_EQ(restore_undo_sfx64_state(before, cart, &w), 0);
  EXPECT_EQ(memcmp(&w, &v, sizeof v), 0);
  cfile *after = create_undo_sfx64_state(cart, &w);
  // A second snapshot equal byte for byte to the first shows every stored value came back.
  EXPECT_EQ(bytes_of(after), bytes_of(before));
  EXPECT_EQ(cart->sprite_flags[0], 0x11) << "sprite flags are not the sound editor's";

  // backup_audio / restore_audio swap.
  EXPECT_EQ(restore_audio(cart, &w, nullptr), 1);
  cfile *kept = nullptr;
  EXPECT_EQ(restore_audio(cart, &w, &kept), 1);
  EXPECT_EQ(backup_audio(cart, &w, &kept), 0);
  cart->patterns[0][0] = 5;
  // restore_audio swaps: it restores the backup (65, the cart's starting value) and keeps the
  // current state, so a second call brings 5 back.
  EXPECT_EQ(restore_audio(cart, &w, &kept), 0);
  EXPECT_EQ(cart->patterns[0][0], 65);
  EXPECT_EQ(restore_audio(cart, &w, &kept), 0);
  EXPECT_EQ(cart->patterns[0][0], 5);

  // Buffers of another shape change nothing.
  after->size -= 4;
  EXPECT_EQ(restore_undo_sfx64_state(after, cart, &w), 1);
  EXPECT_EQ(cart->patterns[0][0], 5);
  EXPECT_EQ(restore_undo_sfx64_state(nullptr, cart, &w), 1);
  vusk_destroy_buffer(kept);
  vusk_destroy_buffer(after);
  vusk_destroy_buffer(before);
}

TEST_F(ClipOps, SpriteSnapshotRestoresPixelsFlagsSpareAndView) {
  dbmp *d = create_dbmp(128, 128);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) cart->sprites->rows[y][x] = (x * 3 + y) & 15;
  sync_shared_gfx_to_map(cart);
  for (int i = 0; i < 256; i++) cart->sprite_flags[i] = (i * 7) & 255;
  d->spare->rows[9][9] = 4;
  // The view fields after the kind are stored with the snapshot and checked with memcmp after the
  // restore.
  cbmp_view v{K3_EDIT_SPRITES, 1, 2, 3, 0, 17, 2, 4};
  cfile *a = create_undo_bmp_state(cart, d, &v);
  ASSERT_NE(a, nullptr);
  // 128 * 128 sprite pixels, 4 bytes, 256 flags, the 128 * 128 spare, and 7 view values of 4
  // bytes.
  EXPECT_EQ(a->size, 128 * 128 + 4 + 256 + 128 * 128 + 7 * 4);

  cart->sprites->rows[0][0] = 9;
  // Row 100 is in the part of the sheet shared with the map, so the restore must update the map
  // too.
  cart->sprites->rows[100][5] = 9;  // a shared row
  cart->sprite_flags[255] = 1;
  d->spare->rows[9][9] = 0;
  cbmp_view w = bmp_view(K3_EDIT_SPRITES);
  EXPECT_EQ(restore_undo_bmp_state(a, nullptr, cart, d, &w), 0);
  EXPECT_EQ(memcmp(&w, &v, sizeof v), 0);
  cfile *b = create_undo_bmp_state(cart, d, &w);
  EXPECT_EQ(bytes_of(b), bytes_of(a));
  int map_byte = cart->map->rows[50][2];
  // Each map byte packs two pixels: map (2, 50) holds sprite pixel (4, 100) in the low four bits
  // and (5, 100) in the high four.
  EXPECT_EQ(map_byte, cart->sprites->rows[100][4] + 16 * cart->sprites->rows[100][5]) << "shared rows synced";

  // Through the undo stack: only the pixels the undo changed are written,
  // so an edit not yet pushed survives elsewhere.
  cundo_stack *stack = vusk_create_undo_stack();
  vusk_push_undo_state(b, stack, 0);
  cart->sprites->rows[3][3] = 15;
  vusk_push_undo_state(create_undo_bmp_state(cart, d, &w), stack, 0);
  cart->sprites->rows[60][60] = 14;  // not pushed
  // vusk_undo returns the earlier state and stack->last_restored serves as a patch, so only pixels
  // the undo changed are written: (3, 3) reverts while the unpushed (60, 60) keeps 14.
  cfile *back = vusk_undo(stack);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(restore_undo_bmp_state(back, stack->last_restored, cart, d, &w), 0);
  EXPECT_EQ(cart->sprites->rows[3][3], (3 * 3 + 3) & 15);
  EXPECT_EQ(cart->sprites->rows[60][60], 14);
  // A malformed patch falls back to every pixel.
  cfile *junk = vusk_create_buffer(4);
  cbuffer_add_data(junk, "\xff\xff\xff\xff\x01", 5);
  // A patch that cannot be read makes the restore write every pixel, so (60, 60) reverts as well.
  EXPECT_EQ(restore_undo_bmp_state(back, junk, cart, d, &w), 0);
  EXPECT_EQ(cart->sprites->rows[60][60], (60 * 3 + 60) & 15);

  // The wrong kind or shape changes nothing.
  cbmp_view m = bmp_view(K3_EDIT_MAP);
  // A snapshot of the other kind, or a sprite restore without the drawing buffer, is refused with
  // 1; a sprite snapshot without it is not made at all.
  EXPECT_EQ(restore_undo_bmp_state(a, nullptr, cart, d, &m), 1);
  EXPECT_EQ(restore_undo_bmp_state(a, nullptr, cart, nullptr, &w), 1);
  EXPECT_EQ(create_undo_bmp_state(cart, nullptr, &w), nullptr) << "the sprite editor's spare is needed";
  vusk_destroy_buffer(junk);
  vusk_destroy_undo_stack(stack);
  vusk_destroy_buffer(a);
  destroy_dbmp(d);
}

TEST_F(ClipOps, MapSnapshotAndBackups) {
  dbmp *d = create_dbmp(128, 128);
  cart->map->rows[5][6] = 77;
  cart->map->rows[40][1] = 0x21;
  cbmp_view v{K3_EDIT_MAP, 16, 8, 4, 1, 0, 0, 2};
  cfile *a = create_undo_bmp_state(cart, nullptr, &v);
  ASSERT_NE(a, nullptr);
  // The map snapshot holds 128 * 64 map bytes, 4 bytes and the 7 view values.
  EXPECT_EQ(a->size, 128 * 64 + 4 + 7 * 4);
  cart->map->rows[5][6] = 1;
  cart->map->rows[40][1] = 0;
  cbmp_view w = bmp_view(K3_EDIT_MAP);
  EXPECT_EQ(restore_undo_bmp_state(a, nullptr, cart, nullptr, &w), 0);
  EXPECT_EQ(cart->map->rows[5][6], 77);
  // Map (1, 40) holding 0x21 puts 1 at sprite (2, 80) and 2 at sprite (3, 80).
  EXPECT_EQ(cart->sprites->rows[2 * 40][3], 2) << "shared rows follow the map";
  EXPECT_EQ(w.origin_x, 16);
  EXPECT_EQ(w.zoom, 2);

  // backup and restore swap, with the sprite flags for the sprite sheet.
  cart->sprites->rows[1][1] = 5;
  cart->sprite_flags[3] = 8;
  // backup_bmp and restore_bmp swap: each restore brings back the kept state and keeps the current
  // one, so two restores return to the edit.
  EXPECT_EQ(backup_bmp(d, cart, K3_EDIT_SPRITES), 0);
  cart->sprites->rows[1][1] = 6;
  cart->sprite_flags[3] = 9;
  EXPECT_EQ(restore_bmp(d, cart, K3_EDIT_SPRITES), 0);
  EXPECT_EQ(cart->sprites->rows[1][1], 5);
  EXPECT_EQ(cart->sprite_flags[3], 8);
  EXPECT_EQ(restore_bmp(d, cart, K3_EDIT_SPRITES), 0);
  EXPECT_EQ(cart->sprites->rows[1][1], 6);
  EXPECT_EQ(cart->sprite_flags[3], 9);
  EXPECT_EQ(backup_bmp(d, cart, K3_EDIT_MAP), 0);
  cart->map->rows[63][127] = 3;
  EXPECT_EQ(restore_bmp(d, cart, K3_EDIT_MAP), 0);
  EXPECT_EQ(cart->map->rows[63][127], 0);
  // An unknown kind and a null drawing buffer are refused with 1.
  EXPECT_EQ(backup_bmp(d, cart, 7), 1);
  EXPECT_EQ(restore_bmp(nullptr, cart, K3_EDIT_MAP), 1);
  vusk_destroy_buffer(a);
  destroy_dbmp(d);
}

// With an empty selection get_selected_area returns 0 and an inclusive x0, y0, x1, y1 area taken
// from the view, clamped to 127. In the sprite editor sprite 17 of size 1 is column 1, row 1 of
// the 16-wide grid, so 8 to 15. A selection returns 1 and its bounds instead.
TEST(DrawingBufferView, DefaultAreaFollowsTheView) {
  dbmp *d = create_dbmp(128, 128);
  struct area_case {
    cbmp_view view;
    int area[4];
  };
  const area_case cases[] = {
      {{K3_EDIT_MAP, 0, 0, 8, 0, 0, 0, 0}, {0, 0, 15, 13}},
      {{K3_EDIT_MAP, 10, 20, 4, 1, 0, 0, 0}, {10, 20, 41, 36}},
      {{K3_EDIT_MAP, 120, 120, 1, 0, 0, 0, 0}, {120, 120, 127, 127}},  // clamped to the buffer
      {{K3_EDIT_MAP, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 127, 111}},          // no zoom reads as 1
      {{K3_EDIT_SPRITES, 0, 0, 0, 0, 17, 1, 0}, {8, 8, 15, 15}},
      {{K3_EDIT_SPRITES, 0, 0, 0, 0, 255, 2, 0}, {120, 120, 127, 127}},
  };
  for (const area_case &c : cases) {
    int area[4];
    EXPECT_EQ(get_selected_area(d, area, &c.view), 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(area[i], c.area[i]) << c.view.kind << " " << c.view.sprite << " " << i;
  }
  // A selection pixel at (3, 4) gives the area x0 3 and y1 4.
  d->selection->rows[4][3] = 1;
  int area[4];
  EXPECT_EQ(get_selected_area(d, area, &cases[0].view), 1);
  EXPECT_EQ(area[0], 3);
  EXPECT_EQ(area[3], 4);
  destroy_dbmp(d);
}

}  // namespace
