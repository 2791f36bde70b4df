// XM modules: hand-made files read as the format says, the writer's bytes,
// round trips, files that lie, and the player through a sample sound and
// the mixer's seam.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "extras/xm/vusk_xm.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "sound/csound.h"
#include "sound/vusk_mixer.h"
#include "sound/vusk_sound_seams.h"

namespace {

using bytes = std::vector<unsigned char>;

// A byte builder whose methods chain. Numbers go out low byte first, and u32 as its low then high
// 16 bits. text writes exactly n bytes: the string, cut if longer, then zeros.
struct out {
  bytes b;
  out &u8(int v) { return b.push_back((unsigned char)v), *this; }
  out &u16(int v) { return u8(v & 0xff).u8((v >> 8) & 0xff); }
  out &u32(uint32_t v) { return u16((int)(v & 0xffff)).u16((int)(v >> 16)); }
  out &text(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) u8(i < strlen(s) ? s[i] : 0);
    return *this;
  }
  out &zeros(size_t n) { return b.insert(b.end(), n, 0), *this; }
};

// The defaults make a valid module: one order, 2 channels, 1 pattern and 1 instrument, at tempo 6
// and 125 bpm.
struct header_fields {
  int song_length = 1, channels = 2, patterns = 1, instruments = 1, tempo = 6, bpm = 125;
};
void put_header(out &o, const header_fields &h) {
  // The id (17 bytes), name (20), 0x1a, tracker name (20) and version take 60 bytes. The header
  // size 276 counts from offset 60: its own 4 bytes, eight 16-bit fields and the 256-byte order
  // table. Pattern data therefore starts at 60 + 276 = 336.
  o.text("Extended Module: ", 17).text("hand made", 20).u8(0x1a).text("test", 20).u16(0x104).u32(276);
  o.u16(h.song_length).u16(0).u16(h.channels).u16(h.patterns).u16(h.instruments).u16(0).u16(h.tempo).u16(h.bpm);
  o.zeros(256);
}
// One instrument of one sample whose data bytes are given (already
// delta-coded); type 0 is 8-bit.
void put_instrument(out &o, int type, const bytes &data, uint32_t length_field, int finetune = 0) {
  // The instrument header size 263 covers these 29 bytes plus the 234 on the next line, up to the
  // first sample header.
  o.u32(263).text("ins", 22).u8(0).u16(1);
  // Sample header size 40, then the 96-byte keymap, volume and panning envelopes of 48 bytes each,
  // 14 bytes of envelope and vibrato settings, fadeout and 22 reserved bytes, all zero.
  o.u32(40).zeros(96).zeros(48).zeros(48).zeros(14).u16(0).zeros(22);
  // The 40-byte sample header: length in bytes, loop start and loop length, volume 64, finetune,
  // type, panning 128, relative note 0, a reserved byte and a 22-byte name. The data follows.
  o.u32(length_field).u32(0).u32(0).u8(64).u8(finetune).u8(type).u8(128).u8(0).u8(0).text("smp", 22);
  o.b.insert(o.b.end(), data.begin(), data.end());
}

// Loads from a private copy of the bytes through a memory file, which is closed before the module
// is returned.
xm_module *read(const bytes &b) {
  bytes copy = b;
  cfile *f = vusk_fopen_memory(copy.data(), (int)copy.size());
  xm_module *m = vusk_load_xm_from_file(f);
  vusk_fclose(f);
  return m;
}
// Saving must return 0; the written bytes are copied out of the growable buffer.
bytes write(xm_module *m) {
  cfile *f = vusk_create_buffer(0);
  EXPECT_EQ(vusk_save_xm_to_file(m, f), 0);
  bytes b(f->data, f->data + f->size);
  vusk_fclose(f);
  return b;
}

// A pattern of 2 channels x 2 rows: a full cell, then masks.
void put_pattern(out &o, int rows = 2, int first = 9) {
  // Row 0 of channel 0 is written unpacked as all five bytes. Later rows use the mask form with
  // bits 1 (note) and 8 (effect type), giving key off 97 with effect 10, and channel 1 is always
  // the bare mask 0x80, an empty cell.
  out cells;
  for (int r = 0; r < rows; r++) {
    if (r == 0) cells.u8(49).u8(1).u8(0x30).u8(4).u8(0x21);  // unpacked
    else cells.u8(0x80 | 1 | 8).u8(97).u8(10);               // key off and a volume slide
    cells.u8(0x80);                                          // second channel empty
  }
  // The pattern header: its length (normally 9, set through first), packing type 0, the row count
  // and the packed data size.
  o.u32((uint32_t)first).u8(0).u16(rows).u16((int)cells.b.size());
  o.b.insert(o.b.end(), cells.b.begin(), cells.b.end());
}

// Instruments are numbered from 1, and slot 0 is a placeholder of length 1024. The three 8-bit
// bytes become three 16-bit samples, each shifted up 8, with a guard copy of sample 0 after the
// last. The type gains the 16-bit flag but keeps loop bits 1. Finetune byte 200 is read signed, as
// 200 - 256 = -56.
TEST(XmRead, HandMadeFile) {
  out o;
  put_header(o, {});
  put_pattern(o);
  // 8-bit deltas 10, +5, -20: samples 10, 15, -5 (bytes), widened to 16 bits.
  put_instrument(o, 1, {10, 5, (unsigned char)-20}, 3, 200);
  xm_module *m = read(o.b);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(std::string(m->name, 20).c_str(), "hand made");
  EXPECT_EQ(m->channels, 2);
  EXPECT_EQ(m->tempo, 6);
  EXPECT_EQ(m->bpm, 125);
  ASSERT_EQ(m->num_patterns, 1);
  EXPECT_EQ(m->patterns[0].rows, 2);
  const unsigned char full[5] = {49, 1, 0x30, 4, 0x21}, off[5] = {97, 0, 0, 10, 0};
  EXPECT_EQ(memcmp(m->patterns[0].cells[0][0], full, 5), 0);
  EXPECT_EQ(memcmp(m->patterns[0].cells[0][1], off, 5), 0);
  ASSERT_EQ(m->num_instruments, 1);
  EXPECT_EQ(m->instruments[0].length, 1024) << "placeholder";
  const xm_instrument &in = m->instruments[1];
  EXPECT_EQ(in.num_samples, 1);
  EXPECT_EQ(in.length, 3);
  EXPECT_EQ(in.type & 16, 16);
  EXPECT_EQ(in.type & 3, 1);
  EXPECT_EQ(in.bits, 16);
  EXPECT_EQ(in.data[0], 10 << 8);
  EXPECT_EQ(in.data[1], 15 << 8);
  EXPECT_EQ(in.data[2], -5 * 256);
  EXPECT_EQ(in.data[3], in.data[0]) << "guard sample";
  EXPECT_EQ(in.finetune, -56) << "a signed byte";

  // Written back, the sample is 16-bit.
  bytes w = write(m);
  xm_module *again = read(w);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->instruments[1].length, 3);
  EXPECT_EQ(again->instruments[1].data[2], -5 * 256);
  EXPECT_EQ(again->instruments[1].finetune, -56);
  vusk_destroy_xm(again);
  vusk_destroy_xm(m);
}

TEST(XmRead, SixteenBitDeltasWrap) {
  out o;
  put_header(o, {1, 1, 0, 1, 6, 125});
  out d;
  d.u16(0x7fff).u16(2).u16(0xfffe);  // 32767, then wraps to -32767, then -32769 -> 32767
  // A length field of 6 bytes makes 3 samples of 16 bits, summed with 16-bit wraparound.
  put_instrument(o, 16, d.b, 6);
  xm_module *m = read(o.b);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->instruments[1].length, 3);
  EXPECT_EQ(m->instruments[1].data[0], 32767);
  EXPECT_EQ(m->instruments[1].data[1], -32767);
  EXPECT_EQ(m->instruments[1].data[2], 32767);
  vusk_destroy_xm(m);
}

// The 70-row pattern is cut to 64 rows, and a pattern header length of 8 instead of 9 is still
// accepted.
TEST(XmRead, RowsPastSixtyFourAreDroppedAndOddHeadersRead) {
  out o;
  put_header(o, {1, 2, 1, 0, 6, 125});
  put_pattern(o, 70, 8);
  xm_module *m = read(o.b);
  ASSERT_NE(m, nullptr) << "a pattern header not starting with 9 is read anyway";
  EXPECT_EQ(m->patterns[0].rows, 64);
  vusk_destroy_xm(m);
}

// Each file must be refused outright. The cases are 9 channels, counts or a sample length that the
// remaining bytes cannot hold, cells missing after a pattern header, and an empty file. A path
// that cannot be opened also gives null.
TEST(XmRead, RefusedFiles) {
  struct bad {
    const char *what;
    bytes file;
  };
  std::vector<bad> cases;
  {
    out o;
    put_header(o, {1, 9, 0, 0, 6, 125});
    cases.push_back({"nine channels", o.b});
  }
  {
    out o;
    put_header(o, {1, 2, 65535, 0, 6, 125});
    put_pattern(o);
    cases.push_back({"more patterns than the file holds", o.b});
  }
  {
    out o;
    put_header(o, {1, 2, 0, 65535, 6, 125});
    cases.push_back({"more instruments than the file holds", o.b});
  }
  {
    out o;
    put_header(o, {1, 2, 0, 1, 6, 125});
    put_instrument(o, 16, {1, 0}, 0xfffffff0u);
    cases.push_back({"sample length past the file", o.b});
  }
  {
    out o;
    put_header(o, {1, 2, 0, 1, 6, 125});
    o.u32(263).text("ins", 22).u8(0).u16(40000);
    cases.push_back({"sample count past the file", o.b});
  }
  {
    out o;
    put_header(o, {1, 2, 1, 0, 6, 125});
    o.u32(9).u8(0).u16(64).u16(10);  // cells missing
    cases.push_back({"pattern cut short", o.b});
  }
  cases.push_back({"empty file", {}});
  for (const auto &c : cases) EXPECT_EQ(read(c.file), nullptr) << c.what;
  EXPECT_EQ(vusk_load_xm("/nonexistent/folder/x.xm"), nullptr);
}

// An empty pattern is 9 bytes in the file and a whole unpacked pattern in
// memory: a short file of many of them would take hundreds of times its
// size. It is held to the allowance an archive of its size has; a module of
// the format's usual 256 patterns still reads.
TEST(XmRead, ManyEmptyPatternsAreHeldToTheFilesAllowance) {
  auto module_of = [](int patterns) {
    out o;
    put_header(o, {1, 8, patterns, 0, 6, 125});
    for (int p = 0; p < patterns; p++) o.u32(9).u8(0).u16(64).u16(0);
    return o.b;
  };
  // 4000 empty patterns take 336 + 4000 * 9 = 36336 bytes, under the asserted 40000, yet would
  // need 4000 unpacked patterns in memory. 256 of them (2640 bytes) must still load.
  const bytes hostile = module_of(4000);
  ASSERT_LT(hostile.size(), 40000u);
  EXPECT_EQ(read(hostile), nullptr) << "4000 patterns would take " << 4000 * sizeof(xm_pattern) << " bytes";
  xm_module *m = read(module_of(256));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->num_patterns, 256);
  EXPECT_EQ(m->patterns[255].rows, 64);
  vusk_destroy_xm(m);
}

// Every proper prefix of a valid file, from 0 bytes to one short of the end, must be refused.
// vusk_destroy_xm is called on each result anyway, so it must accept null.
TEST(XmRead, EveryTruncationFailsCleanly) {
  out o;
  put_header(o, {});
  put_pattern(o);
  put_instrument(o, 16, {1, 0, 2, 0}, 4);
  for (size_t n = 0; n < o.b.size(); n++) {
    bytes cut(o.b.begin(), o.b.begin() + (long)n);
    xm_module *m = read(cut);
    EXPECT_EQ(m, nullptr) << n;
    vusk_destroy_xm(m);
  }
}

// A module built in code: a square-wave looping instrument and one pattern.
xm_module *authored(int bpm = 125, int tempo = 3) {
  // instruments holds two entries because slot 0 is the placeholder, and the sample holds 33
  // values so the guard copy of sample 0 follows the 32 looped ones. Type 16 | 1 marks 16-bit data
  // with loop bits 1.
  xm_module *m = vusk_create_xm();
  strcpy(m->name, "authored");
  m->song_length = 2;
  m->channels = 2;
  m->tempo = tempo;
  m->bpm = bpm;
  m->num_patterns = 1;
  m->patterns = static_cast<xm_pattern *>(vusk_calloc(sizeof(xm_pattern)));
  m->patterns[0].rows = 4;
  const unsigned char note[5] = {49, 1, 0x50, 0, 0}, slide[5] = {0, 0, 0, 10, 0x01}, full[5] = {61, 1, 0x40, 4, 0x44};
  memcpy(m->patterns[0].cells[0][0], note, 5);
  memcpy(m->patterns[0].cells[0][1], slide, 5);
  memcpy(m->patterns[0].cells[1][2], full, 5);
  m->num_instruments = 1;
  m->instruments = static_cast<xm_instrument *>(vusk_calloc(2 * sizeof(xm_instrument)));
  xm_instrument &in = m->instruments[1];
  strcpy(in.name, "square");
  in.num_samples = 1;
  in.length = 32;
  in.data = static_cast<int16_t *>(vusk_calloc(33 * sizeof(int16_t)));
  for (int i = 0; i < 32; i++) in.data[i] = i < 16 ? 20000 : -20000;
  in.data[32] = in.data[0];
  in.loop_start = 0;
  in.loop_length = 32;
  in.type = 16 | 1;
  in.bits = 16;
  in.volume = 64;
  in.relative_note = 0;
  return m;
}

TEST(XmWrite, ExactBytesAndRoundTrip) {
  xm_module *m = authored();
  bytes w = write(m);
  ASSERT_GT(w.size(), 336u);
  // The writer puts its own 20-byte tracker name at offset 38. Only the id, the 0x1a byte, version
  // 0x104 and header size 276 match put_header, so the pattern still starts at 336.
  EXPECT_EQ(std::string(w.begin(), w.begin() + 17), "Extended Module: ");
  EXPECT_EQ(w[37], 0x1a);
  EXPECT_EQ(std::string(w.begin() + 38, w.begin() + 58), "MilkyTracker        ");
  EXPECT_EQ(w[58] | w[59] << 8, 0x0104);
  EXPECT_EQ(w[60] | w[61] << 8, 276);
  // Pattern: header 9, packing 0, 4 rows, packed size. Cells of 2 channels
  // x 4 rows: note cell (mask 0x87 + 3 bytes), 7 cells of mask form, one
  // full cell of 5 bytes.
  EXPECT_EQ(w[336], 9);
  EXPECT_EQ(w[340], 0);
  EXPECT_EQ(w[341], 4);
  // The packed size sits at 343, after the 4-byte length, packing byte and 2-byte row count. Row
  // by row, channel 0 then 1: note 4, empty 1, slide 3 (mask, effect, parameter), empty 1, empty
  // 1, full 5, empty 1, empty 1. The full cell stays unpacked because its mask form would take 6
  // bytes.
  const int packed = w[343] | w[344] << 8;
  EXPECT_EQ(packed, 4 + 1 + 3 + 1 + 1 + 5 + 1 + 1);
  EXPECT_EQ(w[345], 0x87);
  xm_module *r = read(w);
  ASSERT_NE(r, nullptr);
  for (int c = 0; c < 2; c++)
    for (int row = 0; row < 4; row++)
      EXPECT_EQ(memcmp(r->patterns[0].cells[c][row], m->patterns[0].cells[c][row], 5), 0) << c << "," << row;
  EXPECT_EQ(r->instruments[1].length, 32);
  EXPECT_EQ(r->instruments[1].loop_length, 32);
  EXPECT_EQ(memcmp(r->instruments[1].data, m->instruments[1].data, 33 * 2), 0);
  EXPECT_EQ(write(r), w) << "read and written again, the same bytes";
  vusk_destroy_xm(r);
  vusk_destroy_xm(m);
}

// The note byte 0x85 has the top bit that marks a mask byte, so the cell must be written in a way
// that reads all five bytes back unchanged.
TEST(XmWrite, HighNoteBytesStayReadable) {
  xm_module *m = authored();
  const unsigned char cell[5] = {0x85, 1, 2, 3, 4};
  memcpy(m->patterns[0].cells[1][3], cell, 5);
  xm_module *r = read(write(m));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(memcmp(r->patterns[0].cells[1][3], cell, 5), 0);
  vusk_destroy_xm(r);
  vusk_destroy_xm(m);
}

// Expected lengths are samples per tick times tempo times 64 rows times song length, with 22050 *
// 5 / (2 * 125) = 441 samples a tick at 125 bpm. bpm 0 gives 55125 a tick, the same as bpm 1.
// Tempo 0 counts as one tick a row, and no orders or a null module give 0.
TEST(XmPlayer, LengthTable) {
  struct c {
    int bpm, tempo, song, want;
  };
  for (auto t : std::vector<c>{
           {125, 6, 2, 441 * 6 * 64 * 2}, {125, 6, 0, 0}, {0, 6, 1, 55125 * 6 * 64}, {125, 0, 1, 441 * 64}}) {
    xm_module *m = vusk_create_xm();
    m->bpm = t.bpm, m->tempo = t.tempo, m->song_length = t.song;
    EXPECT_EQ(vusk_calculate_xm_length(m), t.want) << t.bpm << " " << t.tempo;
    vusk_destroy_xm(m);
  }
  EXPECT_EQ(vusk_calculate_xm_length(nullptr), 0);
}

// note and fine act as note * 256 + fine, so fine -256 is one note down and +512 two up. Notes
// past either end give 1 or 0. unify_note_identity moves whole notes out of fine: 5 * 256 - 300 =
// 980 = 3 * 256 + 212.
TEST(XmPlayer, DeltaTable) {
  EXPECT_EQ(get_delta(-1, 0), 1);
  EXPECT_EQ(get_delta(0, -1), 1) << "fine below 0 moves a whole note down";
  EXPECT_EQ(get_delta(384, 0), 0) << "octave 32";
  EXPECT_EQ(get_delta(12, -256), get_delta(11, 0));
  EXPECT_EQ(get_delta(10, 512), get_delta(12, 0));
  EXPECT_EQ(get_delta(0x7fffffff, 0x7fffffff), 0);
  EXPECT_NEAR(get_delta(60, 0), 2.0 * get_delta(48, 0), 2.0) << "an octave doubles the step";
  EXPECT_GT(get_delta(49, 0), get_delta(48, 0));
  EXPECT_GT(get_delta(48, 32), get_delta(48, 0));
  xm_channel ch = {};
  ch.note = 5;
  ch.fine = -300;
  unify_note_identity(&ch);
  EXPECT_EQ(ch.note, 3);
  EXPECT_EQ(ch.fine, 212);
}

// Sums absolute sample values, so any non-zero result means the span was not silent.
int64_t energy(const int16_t *s, int n) {
  int64_t e = 0;
  for (int i = 0; i < n; i++) e += s[i] < 0 ? -s[i] : s[i];
  return e;
}

// Even at tempo 0, with bpm 125, 0 or 255, the first 2000 samples of the 8000-sample 16-bit sound
// must not be silent.
TEST(XmPlayer, PlaysIntoASampleSound) {
  for (int bpm : {125, 0, 255}) {
    xm_module *m = authored(bpm, 0);
    const int64_t length = vusk_calculate_xm_length(m);
    csound *s = vusk_create_sound(8000, 16);
    vusk_mix_xm(m, s);
    EXPECT_GT(energy(static_cast<int16_t *>(s->data), 2000), 0) << bpm;
    vusk_destroy_sound(s);
    vusk_destroy_xm(m);
    EXPECT_GT(length, 0);
  }
}

// At bpm 255 a tick is 22050 * 5 / 510 = 216 samples, and at tempo 1 the four rows of the one
// order take 864, fewer than the 914 mixed, so playback ends. Each run calls vusk_mix_xm_init
// first and only then sets playing, and loop.
TEST(XmPlayer, StopsAtTheEndUnlessLooping) {
  xm_module *m = authored(255, 1);
  m->song_length = 1;
  xm_playstate st = {};
  vusk_mix_xm_init(m, &st, 22050);
  st.playing = 1;
  EXPECT_EQ(st.samples_per_tick, 22050 * 5 / 510);
  std::vector<int16_t> buf(4 * 216 + 50);
  vusk_mix_xm_chunk(&st, buf.data(), (int)buf.size());
  EXPECT_EQ(st.playing, 0) << "four rows of one tick each";
  vusk_mix_xm_init(m, &st, 22050);
  st.playing = 1;
  st.loop = 1;
  vusk_mix_xm_chunk(&st, buf.data(), (int)buf.size());
  EXPECT_EQ(st.playing, 1);
  vusk_destroy_xm(m);
}

// A note held on one row of 65535 ticks, one tick a sample, under a volume
// envelope of two 16-bit points: the level after a given tick is the line
// between them, also where the product of the spans passes 32 bits.
TEST(XmPlayer, VolumeEnvelopeOfALongHeldNote) {
  struct c {
    int x0, y0, x1, y1, tick, level;
  } cases[] = {
      {0, 64, 100, 0, 50, 32},          // an ordinary fall
      {0, 0, 65535, 65535, 40000, 64},  // rises far past full: full
      {0, 65535, 65535, 0, 65500, 35},  // falls to 35 only near its end
  };
  for (const c &t : cases) {
    SCOPED_TRACE(t.tick);
    xm_module *m = authored(65535, 65535);
    m->song_length = 1;
    m->channels = 1;
    m->patterns[0].rows = 1;
    memset(m->patterns[0].cells, 0, sizeof m->patterns[0].cells);
    const unsigned char held[5] = {49, 1, 0, 0, 0};
    memcpy(m->patterns[0].cells[0][0], held, 5);
    xm_instrument &in = m->instruments[1];
    in.env[8] = 1;  // volume envelope on
    in.vol_env_points = 2;
    in.vol_env_x[0] = t.x0, in.vol_env_y[0] = t.y0;
    in.vol_env_x[1] = t.x1, in.vol_env_y[1] = t.y1;
    xm_playstate st = {};
    vusk_mix_xm_init(m, &st, 22050);
    st.playing = 1;
    ASSERT_EQ(st.samples_per_tick, 1);
    // The first sample's tick starts the note at envelope tick 0.
    std::vector<int16_t> buf(t.tick + 1);
    vusk_mix_xm_chunk(&st, buf.data(), (int)buf.size());
    // After tick + 1 samples, env_tick is one past the tick whose level env_value holds.
    EXPECT_EQ(st.channels[0].env_tick, t.tick + 1);
    EXPECT_EQ(st.channels[0].env_value, t.level);
    vusk_destroy_xm(m);
  }
}

// The module that found the overflow (also a fuzz seed) plays its three
// seconds.
TEST(XmPlayer, LongEnvelopeModulePlays) {
  // Reads a stored module from the source tree and mixes three seconds at 22050; only the third
  // second is checked for sound.
  cfile *f = vusk_fopen(K3_SOURCE_DIR "/fuzz/corpus/extras_xm/long_envelope", "rb");
  ASSERT_NE(f, nullptr);
  xm_module *m = vusk_load_xm_from_file(f);
  vusk_fclose(f);
  ASSERT_NE(m, nullptr);
  xm_playstate st = {};
  vusk_mix_xm_init(m, &st, 22050);
  st.playing = 1;
  std::vector<int16_t> buf(3 * 22050);
  vusk_mix_xm_chunk(&st, buf.data(), (int)buf.size());
  EXPECT_GT(energy(buf.data() + 2 * 22050, 22050), 0) << "still sounding past 32768 ticks";
  vusk_destroy_xm(m);
}

// vusk_sound_hooks.xm_player routes starting, mixing, stopping, loading and destroying to this
// player, whose state is the global xm_playing. Starting at order 99 of a 2-order song puts it at
// order 1, the last. Starting again at order 0 restarts it, and stop(1) clears xm_playing.module.
TEST(XmPlayer, TheMixerSeamIsTheRealPlayer) {
  ASSERT_NE(vusk_sound_hooks.xm_player.start, nullptr);
  EXPECT_EQ(vusk_get_xm_playstate(), &xm_playing);
  xm_module *m = authored();
  vusk_sound_hooks.xm_player.start(m, 22050, 99, 1);
  EXPECT_EQ(xm_playing.order, 1) << "start order clamped to the song";
  EXPECT_EQ(vusk_sound_hooks.xm_player.playing(), 1);
  int16_t buf[512];
  vusk_sound_hooks.xm_player.start(m, 22050, 0, 1);
  vusk_sound_hooks.xm_player.mix_chunk(buf, 512);
  EXPECT_GT(energy(buf, 512), 0);
  vusk_sound_hooks.xm_player.stop(1);
  EXPECT_EQ(vusk_sound_hooks.xm_player.playing(), 0);
  EXPECT_EQ(xm_playing.module, nullptr);
  // Through the file seam: the module as music handles load it.
  bytes w = write(m);
  // The written module goes through the hook's file loader, and what comes back is freed through
  // the hook's destroy, not vusk_destroy_xm directly.
  cfile *f = vusk_fopen_memory(w.data(), (int)w.size());
  xm_module *loaded = vusk_sound_hooks.xm_player.load_from_file(f);
  vusk_fclose(f);
  ASSERT_NE(loaded, nullptr);
  vusk_sound_hooks.xm_player.destroy(loaded);
  vusk_destroy_xm(m);
}

}  // namespace
