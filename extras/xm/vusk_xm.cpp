// XM modules: record, file reader and writer.
#include "extras/xm/vusk_xm.h"

#include <string.h>

#include <algorithm>

#include "framework/archive/vusk_chunk_reader.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"

// get_delta indexes this table as (note % 12) * 8 plus the top three bits of the 0..255 fine
// value, so the 96 entries are 12 notes of 8 fine steps each; get_delta then scales the entry by
// octave.
const int ptab[96] = {907, 900, 894, 887, 881, 875, 868, 862, 856, 850, 844, 838, 832, 826, 820, 814,
                      808, 802, 796, 791, 785, 779, 774, 768, 762, 757, 752, 746, 741, 736, 730, 725,
                      720, 715, 709, 704, 699, 694, 689, 684, 678, 675, 670, 665, 660, 655, 651, 646,
                      640, 636, 632, 628, 623, 619, 614, 610, 604, 601, 597, 592, 588, 584, 580, 575,
                      570, 567, 563, 559, 555, 551, 547, 543, 538, 535, 532, 528, 524, 520, 516, 513,
                      508, 505, 502, 498, 494, 491, 487, 484, 480, 477, 474, 470, 467, 463, 460, 457};

namespace {

// Length of the zeroed 16-bit sample given to instrument entry 0, which the player's instrument_of
// never returns, since cell instrument numbers start at 1.
constexpr int PLACEHOLDER_SAMPLES = 1024;

// Reads from the file; any read past its end fails the whole module. What
// the module takes in memory beyond the bytes that back it (patterns are
// unpacked, 8-bit samples widened) is charged to an allowance for the file,
// as an archive's chunks are, so a small file cannot make it take far more.
struct xin : vusk_chunk_reader {
  // Built by vusk_load_xm_from_file from the file's size before any record is made.
  vusk_pod_allowance allowance;
  // A refused charge clears ok just as a short read does. The pattern and instrument loops stop on
  // ok, so the first failure ends the whole load.
  bool charge(int64_t cost) { return ok = ok && vusk_pod_charge(&allowance, cost); }
};

// Allocates one sample more than the length, for the guard sample that voice_sample reads past the
// last. Returns false only on a failed allocation and leaves the cleanup to vusk_destroy_xm.
bool make_placeholder(xm_instrument *ins) {
  ins->data = static_cast<int16_t *>(vusk_calloc((PLACEHOLDER_SAMPLES + 1) * sizeof(int16_t)));
  ins->length = PLACEHOLDER_SAMPLES;
  ins->bits = 16;
  ins->type = 16;
  return ins->data != nullptr;
}

// Loop start and length clamped into the sample.
void clamp_loop(xm_instrument *ins) {
  // The start is clamped first, so the length is bounded by what remains: a sample of 100 with
  // start 120 and length 50 ends with start 100 and length 0.
  ins->loop_start = std::clamp(ins->loop_start, 0, ins->length);
  ins->loop_length = std::clamp(ins->loop_length, 0, ins->length - ins->loop_start);
}

// Reads one pattern header and its packed cells into p; m->channels is already known to be at most
// 8. A header word whose low byte is not 9 only warns. In the packed stream, a first byte with bit
// 7 set is a mask whose bits 0-4 say which of the five fields follow; any other byte is the note
// itself, and the four other fields follow it.
bool read_pattern(xin &in, xm_module *m, xm_pattern *p) {
  const uint32_t header = in.u32();
  if ((header & 0xff) != 9) vusk_debug("** vusk_load_xm warning: pattern reader failure!\n");
  in.u8();  // packing type
  const int rows = in.u16();
  const int packed = in.u16();
  // A short header ends the pattern before its row count is stored.
  if (!in.ok) return false;
  p->rows = std::min(rows, (int)XM_MAX_ROWS);
  // A zero packed size leaves every cell zero, which read_row plays as an empty row.
  if (packed == 0) return true;
  // Rows past 64 are still read so the stream stays in step for the next pattern, but they are not
  // stored.
  for (int r = 0; r < rows && in.ok; r++) {
    for (int c = 0; c < m->channels && in.ok; c++) {
      unsigned char cell[5] = {0, 0, 0, 0, 0};
      const int first = in.u8();
      if (first & 0x80) {
        for (int f = 0; f < 5; f++)
          if (first & (1 << f)) cell[f] = (unsigned char)in.u8();
      } else {
        cell[0] = (unsigned char)first;
        for (int f = 1; f < 5; f++) cell[f] = (unsigned char)in.u8();
      }
      if (r < XM_MAX_ROWS) memcpy(p->cells[c][r], cell, 5);
    }
  }
  return in.ok;
}

// The smallest a sample's headers take in the file.
constexpr int64_t SAMPLE_BLOCK_BYTES = 4 + 96 + 48 + 48 + 14 + 2 + 22 + 40;
// The instrument header fields read before its samples: the size word, the name, the type byte and
// the sample count. Together with a 9-byte pattern header, this is the least a file must hold for
// the counts it claims.
constexpr int64_t INSTRUMENT_BYTES = 4 + 22 + 1 + 2;
// The pattern and instrument records as a 64-bit host makes them: charged in
// these figures on every host, so that a file gives the same module on each.
constexpr int64_t PATTERN_RECORD_BYTES = 2596, INSTRUMENT_RECORD_BYTES = 328;
// A record that outgrew these figures would make the charges undercount, so the build stops
// instead.
static_assert(sizeof(xm_pattern) <= PATTERN_RECORD_BYTES && sizeof(xm_instrument) <= INSTRUMENT_RECORD_BYTES);

// Reads one sample header and its delta-coded data into ins and leaves only 16-bit data behind.
// Each stored value is the running sum of the deltas, wrapping in its width: 8-bit deltas 10 then
// 250 give 10 then 4, which are stored as 2560 and 1024 after the shift by 8.
bool read_sample(xin &in, xm_instrument *ins) {
  in.u32();  // sample header size
  in.skip(96);
  for (int i = 0; i < 12; i++) ins->vol_env_x[i] = in.u16(), ins->vol_env_y[i] = in.u16();
  for (int i = 0; i < 12; i++) ins->pan_env_x[i] = in.u16(), ins->pan_env_y[i] = in.u16();
  in.take(ins->env, 14);
  // The point counts come from the first two bytes of the 14-byte env block.
  ins->vol_env_points = ins->env[0];
  ins->pan_env_points = ins->env[1];
  ins->fadeout = in.u16();
  in.skip(22);
  const uint32_t length = in.u32(), loop_start = in.u32(), loop_length = in.u32();
  ins->volume = in.u8();
  const int fine = in.u8();
  // A signed byte: -128..127.
  ins->finetune = fine > 127 ? fine - 256 : fine;
  ins->type = in.u8();
  ins->panning = in.u8();
  ins->relative_note = (int8_t)in.u8();
  in.u8();
  in.take(ins->sample_name, 22);
  // The data length must fit in an int and in the bytes left; both are checked before any memory
  // is taken.
  if (!in.ok || length > (uint32_t)INT32_MAX || (int64_t)length > in.left) return in.ok = false;
  // A further sample of the instrument replaces this one.
  vusk_free(ins->data);
  ins->data = nullptr;
  const bool wide = (ins->type & 16) != 0;
  // 16-bit data holds two bytes per sample, so an odd byte count leaves one byte, which is skipped
  // after the loop.
  const int n = wide ? (int)(length / 2) : (int)length;
  // Only the memory beyond the file bytes is charged. 1000 bytes of 8-bit data become 1001
  // samples, 2002 bytes, a charge of 1002. 1000 bytes of 16-bit data become 501 samples, 1002
  // bytes, a charge of 2.
  if (!in.charge(((int64_t)n + 1) * (int64_t)sizeof(int16_t) - (int64_t)length)) return false;
  ins->data = static_cast<int16_t *>(vusk_calloc(((int64_t)n + 1) * (int64_t)sizeof(int16_t)));
  if (!ins->data) return in.ok = false;
  ins->length = n;
  if (wide) {
    uint16_t acc = 0;
    for (int i = 0; i < n; i++) {
      acc = (uint16_t)(acc + (uint16_t)in.u16());
      ins->data[i] = (int16_t)acc;
    }
    if (length & 1) in.skip(1);
    // The file's loop points count bytes; halving them turns them into sample indexes.
    ins->loop_start = (int)(loop_start / 2);
    ins->loop_length = (int)(loop_length / 2);
  } else {
    // 8-bit data is widened; the module keeps only 16-bit samples.
    uint8_t acc = 0;
    for (int i = 0; i < n; i++) {
      acc = (uint8_t)(acc + (uint8_t)in.u8());
      ins->data[i] = (int16_t)(uint16_t)((uint16_t)acc << 8);
    }
    // 8-bit loop points are already in samples; the cap keeps the cast to int from going negative.
    ins->loop_start = (int)std::min<uint32_t>(loop_start, INT32_MAX);
    ins->loop_length = (int)std::min<uint32_t>(loop_length, INT32_MAX);
    // Marks the widened data as 16-bit for the player and the writer.
    ins->type |= 16;
  }
  ins->bits = 16;
  // The guard copies the first sample, so the player's interpolation at the last index reads a
  // defined value; an empty sample gets 0.
  ins->data[n] = n > 0 ? ins->data[0] : 0;
  clamp_loop(ins);
  return in.ok;
}

// Reads one instrument header and all its samples. Each sample read replaces the previous one's
// data, so only the last is kept and num_samples ends as 0 or 1. The sample count times the
// smallest sample block must fit in the bytes left before any sample is read.
bool read_instrument(xin &in, xm_instrument *ins) {
  in.u32();  // header size
  in.take(ins->name, 22);
  in.u8();  // type
  const int samples = in.u16();
  if (!in.ok || samples * SAMPLE_BLOCK_BYTES > in.left) return in.ok = false;
  for (int s = 0; s < samples && in.ok; s++) read_sample(in, ins);
  ins->num_samples = std::min(samples, 1);
  return in.ok;
}

void write_bytes(cfile *f, const void *p, int n) { vusk_fwrite(p, 1, n, f); }

}  // namespace

xm_module *vusk_create_xm() { return static_cast<xm_module *>(vusk_calloc(sizeof(xm_module))); }

// The instrument array holds num_instruments + 1 entries, the placeholder at 0 included, so the
// loop runs to num_instruments inclusive. The function also handles a module whose arrays were
// never made, as when a load fails early.
void vusk_destroy_xm(xm_module *m) {
  if (!m) return;
  if (m->instruments)
    for (int i = 0; i <= m->num_instruments; i++) vusk_free(m->instruments[i].data);
  vusk_free(m->instruments);
  vusk_free(m->patterns);
  vusk_free(m);
}

// Opens path, reads through vusk_load_xm_from_file and closes the file whatever the result.
xm_module *vusk_load_xm(const char *path) {
  cfile *f = path ? vusk_fopen(path, "rb") : nullptr;
  if (!f) {
    vusk_debug("could not open\n");
    return nullptr;
  }
  xm_module *m = vusk_load_xm_from_file(f);
  vusk_fclose(f);
  return m;
}

// The header is read field by field: 17 identifying bytes are skipped, then the 20-byte name, then
// 27 more bytes, then the counts, flags, tempo, bpm and the 256-byte order table. Patterns must be
// read before instruments because that is their order in the file.
xm_module *vusk_load_xm_from_file(cfile *file) {
  if (!file) return nullptr;
  const int64_t size = vusk_pod_bytes_left(file);
  xin in{{file, size}, vusk_pod_allowance_for(size)};
  xm_module *m = vusk_create_xm();
  if (!m) return nullptr;
  in.skip(17);
  in.take(m->name, 20);
  in.skip(1 + 20 + 2 + 4);
  m->song_length = in.u16();
  m->restart = in.u16();
  m->channels = in.u16();
  m->num_patterns = in.u16();
  const int instruments = in.u16();
  m->flags = in.u16();
  m->tempo = in.u16();
  m->bpm = in.u16();
  in.take(m->order, 256);
  // More than 8 channels would overrun the fixed cell arrays, so such a module is refused before
  // any record is made.
  if (!in.ok || m->channels > XM_MAX_CHANNELS) {
    vusk_destroy_xm(m);
    return nullptr;
  }
  // Counts are checked against the smallest record each takes in the file.
  if ((int64_t)m->num_patterns * 9 + (int64_t)instruments * INSTRUMENT_BYTES > in.left ||
      !in.charge((int64_t)std::max(m->num_patterns, 1) * (PATTERN_RECORD_BYTES - 9) +
                 (int64_t)(instruments + 1) * (INSTRUMENT_RECORD_BYTES - INSTRUMENT_BYTES) +
                 (PLACEHOLDER_SAMPLES + 1) * (int64_t)sizeof(int16_t))) {
    vusk_debug("** vusk_load_xm: the file ends early or lies about a size\n");
    vusk_destroy_xm(m);
    return nullptr;
  }
  // At least one pattern record is made even for a count of 0, matching the max(count, 1) that was
  // charged above.
  m->patterns = static_cast<xm_pattern *>(vusk_calloc((int64_t)std::max(m->num_patterns, 1) * sizeof(xm_pattern)));
  // Entry 0 is the placeholder, so instrument i of the file lands at index i, matching the 1-based
  // numbers in pattern cells.
  m->instruments = static_cast<xm_instrument *>(vusk_calloc((int64_t)(instruments + 1) * sizeof(xm_instrument)));
  m->num_instruments = instruments;
  if (!m->patterns || !m->instruments || !make_placeholder(&m->instruments[0])) {
    vusk_destroy_xm(m);
    return nullptr;
  }
  // Failures inside the readers are seen only through in.ok, which also stops both loops.
  for (int p = 0; p < m->num_patterns && in.ok; p++) read_pattern(in, m, &m->patterns[p]);
  for (int i = 1; i <= instruments && in.ok; i++) read_instrument(in, &m->instruments[i]);
  if (!in.ok) {
    vusk_debug("** vusk_load_xm: the file ends early or lies about a size\n");
    vusk_destroy_xm(m);
    return nullptr;
  }
  m->channels = std::clamp(m->channels, 0, (int)XM_MAX_CHANNELS);
  return m;
}

// Returns 1 when the path is null or cannot be opened for writing, else 0.
int vusk_save_xm(xm_module *module, const char *path) {
  cfile *f = path ? vusk_fopen(path, "wb") : nullptr;
  if (!f) return 1;
  vusk_save_xm_to_file(module, f);
  vusk_fclose(f);
  return 0;
}

namespace {
// Packed bytes of one cell. A cell is written whole only when all five
// fields are set and the note byte cannot be taken for a mask.
int pack_cell(const unsigned char *c, unsigned char *out) {
  // The whole form needs all five fields nonzero and a note below 0x80, so that the reader cannot
  // take the note for a mask.
  if (c[0] && c[1] && c[2] && c[3] && c[4] && c[0] < 0x80) {
    memcpy(out, c, 5);
    out[0] &= 0x7f;
    return 5;
  }
  // The mask form is bit 7 plus one bit per nonzero field, then those fields in order. For
  // example, fields 0, 3, 0, 15, 6 give mask 0x9A and then bytes 3, 15, 6, four bytes in all. An
  // all-zero cell is the single byte 0x80.
  int n = 1, mask = 0x80;
  for (int f = 0; f < 5; f++)
    if (c[f]) {
      mask |= 1 << f;
      out[n++] = c[f];
    }
  out[0] = (unsigned char)mask;
  return n;
}
}  // namespace

// Writes the header, patterns and instruments in the layout vusk_load_xm_from_file reads. Channels
// are clamped to 8, and the same count drives the header and the cell loops, so the pattern data
// matches the channel count the file announces.
int vusk_save_xm_to_file(xm_module *m, cfile *f) {
  if (!m || !f) return 1;
  const int channels = std::clamp(m->channels, 0, (int)XM_MAX_CHANNELS);
  write_bytes(f, "Extended Module: ", 17);
  write_bytes(f, m->name, 20);
  vusk_fwrite_uint8(0x1a, f);
  write_bytes(f, "MilkyTracker        ", 20);
  vusk_fwrite_uint16(0x0104, f);
  vusk_fwrite_int32(276, f);
  for (int v : {m->song_length, m->restart, channels, m->num_patterns, m->num_instruments, m->flags, m->tempo, m->bpm})
    vusk_fwrite_uint16(v, f);
  write_bytes(f, m->order, 256);
  for (int p = 0; p < m->num_patterns; p++) {
    const xm_pattern *pat = &m->patterns[p];
    const int rows = std::clamp(pat->rows, 0, (int)XM_MAX_ROWS);
    // The worst case per cell is a mask byte plus five fields, six bytes for each of 64 rows by 8
    // channels.
    unsigned char packed[XM_MAX_ROWS * XM_MAX_CHANNELS * 6];
    int size = 0;
    for (int r = 0; r < rows; r++)
      for (int c = 0; c < channels; c++) size += pack_cell(pat->cells[c][r], packed + size);
    vusk_fwrite_int32(9, f);
    vusk_fwrite_uint8(0, f);
    vusk_fwrite_uint16(rows, f);
    vusk_fwrite_uint16(size, f);
    write_bytes(f, packed, size);
  }
  // Entry 0, the placeholder, is not written.
  for (int i = 1; i <= m->num_instruments && m->instruments; i++) {
    const xm_instrument *ins = &m->instruments[i];
    // At most one sample per instrument is written, matching what the reader keeps.
    const int samples = ins->num_samples > 0 ? 1 : 0;
    // The reader reads the header size words but does not use them.
    vusk_fwrite_int32(263, f);
    write_bytes(f, ins->name, 22);
    vusk_fwrite_uint8(0, f);
    vusk_fwrite_uint16(samples, f);
    if (!samples) continue;
    vusk_fwrite_int32(40, f);
    // The 96-byte block that the reader skips is written as zeros.
    const unsigned char map[96] = {};
    write_bytes(f, map, 96);
    for (int k = 0; k < 12; k++) vusk_fwrite_uint16(ins->vol_env_x[k], f), vusk_fwrite_uint16(ins->vol_env_y[k], f);
    for (int k = 0; k < 12; k++) vusk_fwrite_uint16(ins->pan_env_x[k], f), vusk_fwrite_uint16(ins->pan_env_y[k], f);
    write_bytes(f, ins->env, 14);
    vusk_fwrite_uint16(ins->fadeout, f);
    const unsigned char reserved[22] = {};
    write_bytes(f, reserved, 22);
    // A sample with no data is written with length 0, and the loop points are clamped into the
    // written length.
    const int length = ins->data ? std::max(ins->length, 0) : 0;
    const int ls = std::clamp(ins->loop_start, 0, length), ll = std::clamp(ins->loop_length, 0, length - ls);
    // Lengths and loop points go out in bytes, two per 16-bit sample. The length is capped so that
    // doubling it cannot pass INT32_MAX.
    vusk_fwrite_int32((int)std::min<int64_t>((int64_t)length * 2, INT32_MAX), f);
    vusk_fwrite_int32(ls * 2, f);
    vusk_fwrite_int32(ll * 2, f);
    vusk_fwrite_uint8(ins->volume, f);
    // The & 0xff turns a negative finetune back into its signed byte: -56 is written as 200.
    vusk_fwrite_uint8(ins->finetune & 0xff, f);
    // The data is always written 16-bit.
    vusk_fwrite_uint8(ins->type | 16, f);
    vusk_fwrite_uint8(ins->panning, f);
    vusk_fwrite_uint8(ins->relative_note & 0xff, f);
    vusk_fwrite_uint8(0, f);
    write_bytes(f, ins->sample_name, 22);
    // Delta coding, the inverse of the reader's running sum: samples 100 then 50 go out as 100 and
    // 65486, which is -50 wrapped to 16 bits.
    int16_t prev = 0;
    for (int s = 0; s < length; s++) {
      vusk_fwrite_uint16((uint16_t)(ins->data[s] - prev), f);
      prev = ins->data[s];
    }
  }
  return 0;
}
