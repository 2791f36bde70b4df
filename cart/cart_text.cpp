/*
 * Reads and writes the ".k3" text cart form of a ccart. The reader pulls lines through
 * line_reader, switches section on each "__name__" header and decodes every later line as the next
 * row of that section. Row counts are kept per section, so a repeated header carries on where the
 * last one stopped. The writer builds the whole file in one string, leaving out sections that are
 * empty or at their defaults and trailing rows that would read back the same.
 * vusk_determine_cart_version looks at the code alone.
 */
#include "cart/cart_text.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart_file.h"
#include "cart/cart_hooks.h"
#include "cart/ccart.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/text/vusk_charset.h"
#include "framework/core/vusk_file.h"

const char KUVO3_CART_MAGIC[] = "kuvo-3 cartridge";
// The address after the magic is ours to choose; readers skip it.
const char KUVO3_CART_HEADER_LINE[] = "kuvo-3 cartridge // https://kuvo3.example/\n";

// Uppercase 'A'-'F' also give 0; the writer's HEX table only emits lowercase, so its own files
// read back exactly.
int hexchar2int(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

namespace {

// ------------------------------------------------------------------ reading

// Lines are kept up to this many bytes and the rest of an overlong line is
// skipped, never read as a line of its own. A code line that long cannot fit
// the code block even at 7 bytes a character, and no data row reads past 256.
constexpr size_t LINE_KEEP = 1 << 20;

// Reads a cfile in 64 KiB chunks and hands out one line at a time; after the data ends or a read
// fails it never calls vusk_fread again.
class line_reader {
public:
  explicit line_reader(cfile *f) : file_(f), chunk_(1 << 16) {}

  // False at the end of the data. A line end at the very end of the data
  // starts no further line; CR, LF and CR LF all end a line.
  bool next(std::string &line, bool &cut) {
    line.clear();
    cut = false;
    int c = get();
    // Only an empty remainder ends the data, so "abc\n" gives one line and "abc\n\n" gives two,
    // the second empty.
    if (c < 0) return false;
    for (; c >= 0; c = get()) {
      if (c == '\n') break;
      if (c == '\r') {
        // The LF of a CR LF pair is used up here so it does not end an empty extra line.
        if (peek() == '\n') get();
        break;
      }
      // Bytes past LINE_KEEP are still consumed, so the next call starts on the following line.
      if (line.size() < LINE_KEEP) line += (char)c;
      else cut = true;
    }
    return true;
  }

private:
  bool fill() {
    if (at_ < end_) return true;
    // done_ keeps a finished or failed file from being read again on later calls.
    if (done_) return false;
    int n = vusk_fread(chunk_.data(), 1, (int)chunk_.size(), file_);
    if (n <= 0) {
      done_ = true;
      return false;
    }
    at_ = 0;
    end_ = (size_t)n;
    return true;
  }
  int get() { return fill() ? chunk_[at_++] : -1; }
  int peek() { return fill() ? chunk_[at_] : -1; }

  cfile *file_;
  std::vector<unsigned char> chunk_;
  size_t at_ = 0, end_ = 0;
  bool done_ = false;
};

enum section { SEC_NONE, SEC_LUA, SEC_GFX, SEC_GFF, SEC_MAP, SEC_SFX, SEC_MUSIC, SEC_LABEL, SEC_COUNT };

// Only a prefix is compared, so "__gfx__ trailing text" still starts the graphics section.
section section_of(const std::string &line) {
  const char *s = line.c_str();
  if (!strncmp(s, "__lua__", 7)) return SEC_LUA;
  if (!strncmp(s, "__gfx__", 7)) return SEC_GFX;
  if (!strncmp(s, "__gff__", 7)) return SEC_GFF;
  if (!strncmp(s, "__map__", 7)) return SEC_MAP;
  if (!strncmp(s, "__sfx__", 7)) return SEC_SFX;
  if (!strncmp(s, "__music__", 9)) return SEC_MUSIC;
  if (!strncmp(s, "__label__", 9)) return SEC_LABEL;
  return SEC_NONE;
}

// Byte i of a row, 0 past its end (rows are read as if from a cleared buffer).
int at(const std::string &line, size_t i) { return i < line.size() ? (unsigned char)line[i] : 0; }

int hex1(const std::string &line, size_t i) { return hexchar2int(at(line, i)); }
int hex2(const std::string &line, size_t i) { return hex1(line, i) * 16 + hex1(line, i + 1); }

// Up to n two-digit hexadecimal fields read the formatted-input way; returns
// how many parsed. Fields that do not parse are left alone.
int scan_hex2(const std::string &line, size_t from, unsigned *v, int n) {
  // A start at the very end gives an empty string; sscanf then returns EOF (negative), which
  // callers' count loops treat as nothing parsed.
  if (from > line.size()) return 0;
  const char *s = line.c_str() + from;
  switch (n) {
    case 1: return sscanf(s, "%2x", &v[0]);
    case 4: return sscanf(s, "%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3]);
  }
  return 0;
}

// Layout: four 2-digit header bytes, then from offset 8 one 5-character note each: 2 digits of
// pitch and single digits of waveform, volume and effect. Fields that do not parse keep their
// reset values.
void read_sfx_line(csfx *sfx, const std::string &line) {
  unsigned h[4];
  int got = scan_hex2(line, 0, h, 4);
  // A byte each in the cart image; a signed field must not reach the mixer
  // as a huge or negative speed.
  int *fields[4] = {&sfx->editor_mode, &sfx->speed, &sfx->loop_start, &sfx->loop_end};
  for (int i = 0; i < got; i++) *fields[i] = (int)(h[i] & 0xFF);
  for (int n = 0; n < CCART_SFX_NOTES; n++) {
    size_t off = 8 + 5 * (size_t)n;
    if (off > line.size()) break;
    unsigned v[4];
    int k = sscanf(line.c_str() + off, "%2x%1x%1x%1x", &v[0], &v[1], &v[2], &v[3]);
    csfx_note &note = sfx->notes[n];
    int *dst[4] = {&note.pitch, &note.waveform, &note.volume, &note.effect};
    for (int i = 0; i < k; i++) *dst[i] = (int)v[i];
    // Bit 3 of the waveform or effect digit marks an instrument note. For example, "0ca50" gives
    // pitch 12, waveform 10, so instrument 128, waveform 2, volume 5, effect 0.
    note.instrument = ((note.waveform | note.effect) & 8) ? CSFX_CUSTOM_INSTRUMENT : 0;
    note.waveform &= 7;
    note.volume &= 7;
    note.effect &= 7;
    note.pitch &= 63;
  }
}

// From version 3 a line is "ff cccccccc": the flags byte, a space, then four channel bytes
// starting at offset 3. Older lines start with the channels.
void read_music_line(ccart *cart, int p, const std::string &line, int version) {
  size_t from = 0;
  if (version >= 3) {
    unsigned flags;
    if (scan_hex2(line, 0, &flags, 1) == 1) cart->pattern_flags[p] = (int)(flags & 0xFF);
    from = 3;
  }
  unsigned ch[4];
  int got = scan_hex2(line, from, ch, 4);
  for (int c = 0; c < got; c++) {
    int v = (int)(ch[c] & 0xFF);
    // Old files wrote a silent channel as 0.
    if (version < 4 && v == 0) v = CCART_SILENT_CHANNEL_BASE;
    cart->patterns[p][c] = v;
  }
}

// The version from line 2; 0 when it is not a version line.
int parse_version(const std::string &line) {
  int v = 0;
  if (sscanf(line.c_str(), "version %d", &v) != 1) return 0;
  return v;
}

// The magic must start at the first 'k' of the line. Any bytes before that 'k' are ignored.
bool has_magic(const std::string &line) {
  const char *s = line.c_str();
  const char *k = strchr(s, 'k');
  return k && !strncmp(k, KUVO3_CART_MAGIC, 16);
}

void clear_bitmap_pixels(cbitmap *b) {
  if (b && b->pixels) memset(b->pixels, 0, (size_t)b->width * b->height * (b->bpp / 8));
}

}  // namespace

// The second line is always used up as the version line; when it is not one, the version is 0 and
// that line is not read as data. A version above KUVO3_CART_VERSION stops before any cart is
// allocated.
ccart *vusk_load_kuvo3_cart_from_file(cfile *file) {
  int *newer = ccart_hooks.newer_version;
  if (newer) *newer = 0;
  if (!file) return nullptr;
  line_reader in(file);
  std::string line;
  bool cut = false;
  if (!in.next(line, cut) || !has_magic(line)) return nullptr;
  int version = in.next(line, cut) ? parse_version(line) : 0;
  if (version > KUVO3_CART_VERSION) {
    if (newer) *newer = 1;
    return nullptr;
  }

  ccart *cart = vusk_create_kuvo3_cart();
  if (!cart) return nullptr;
  cart->version = version;
  // Everything a section can set is reset first, so a section the file leaves out reads as empty
  // or default, matching what the writer omits.
  for (int i = 0; i < CCART_SFX_COUNT; i++) csfx_reset(&cart->sfx[i], i);
  clear_bitmap_pixels(cart->sprites);
  clear_bitmap_pixels(cart->map);
  memset(cart->sprite_flags, 0, sizeof cart->sprite_flags);
  cart->code[0] = 0;

  std::string code;
  bool have_code_line = false;
  size_t code_in_file = 0;  // the code's length with every line kept
  std::vector<char> glyphs;
  int rows[SEC_COUNT] = {};
  section sec = SEC_NONE;

  while (in.next(line, cut)) {
    section s = section_of(line);
    if (s != SEC_NONE) {
      sec = s;
      continue;
    }
    if (sec == SEC_NONE) continue;
    // rows[sec] is not reset when a header repeats, so a second "__gfx__" continues at the next
    // sprite row.
    int row = rows[sec]++;
    switch (sec) {
      case SEC_LUA: {
        glyphs.resize(line.size() + 1);
        convert_escaped_to_glyphs(line.c_str(), glyphs.data(), glyphs.size());
        size_t n = strlen(glyphs.data());
        // code_in_file counts every line plus a newline before each line but the first. For lines
        // "ab" and "c" it comes to 2 + 1 + 1 = 4.
        code_in_file += (rows[sec] > 1 ? 1 : 0) + n;
        // A cut line without a terminator inside cannot fit; it is dropped
        // like any other line that would overflow the code block.
        bool fits = !(cut && n == line.size()) && code.size() + (have_code_line ? 1 : 0) + n <= (size_t)CCART_CODE_MAX;
        if (!fits) break;
        if (have_code_line) code += '\n';
        code.append(glyphs.data(), n);
        have_code_line = true;
        break;
      }
      case SEC_GFX:
        // One hex digit a pixel; rows past 128 are counted but ignored.
        if (row < 128)
          for (int x = 0; x < 128; x++) cart->sprites->rows[row][x] = (unsigned char)hex1(line, x);
        break;
      case SEC_GFF:
        if (row < 2)
          for (int i = 0; i < 128; i++)
            cart->sprite_flags[128 * row + i] = version <= 2 ? hex1(line, i) : hex2(line, 2 * i);
        break;
      case SEC_MAP:
        // Up to 64 rows are read, although the writer only writes rows 0-31.
        if (row < 64)
          for (int x = 0; x < 128; x++) cart->map->rows[row][x] = (unsigned char)hex2(line, 2 * x);
        break;
      case SEC_SFX:
        if (row < CCART_SFX_COUNT) read_sfx_line(&cart->sfx[row], line);
        break;
      case SEC_MUSIC:
        if (row < CCART_PATTERN_COUNT) read_music_line(cart, row, line, version);
        break;
      case SEC_LABEL:
        if (row < 128) {
          // The label is made on its first row. The size check keeps rows from being written into
          // a label of any other shape.
          if (!cart->label) cart->label = vusk_create_bitmap(128, 128, 8);
          if (cart->label && cart->label->width == 128 && cart->label->height == 128 && cart->label->bpp == 8)
            for (int x = 0; x < 128; x++) cart->label->rows[row][x] = (unsigned char)hex1(line, x);
        }
        break;
      default: break;
    }
  }
  // The fits test keeps code.size() at most CCART_CODE_MAX, so the terminator stays inside the
  // CCART_CODE_SIZE block.
  memcpy(cart->code, code.data(), code.size());
  cart->code[code.size()] = 0;
  // Set only when code was lost; the min keeps a huge count from overflowing int.
  if (code_in_file > (size_t)CCART_CODE_MAX) cart->code_length_in_file = (int)std::min<size_t>(code_in_file, INT_MAX);
  return cart;
}

ccart *vusk_load_kuvo3_cart(const char *path) {
  if (!path) return nullptr;
  cfile *f = vusk_fopen(path, "r");
  // The newer-version flag is cleared here because the loader that normally clears it is never
  // reached.
  if (!f || vusk_file_too_large(f, CART_TEXT_MAX_FILE, path)) {
    vusk_fclose(f);
    if (ccart_hooks.newer_version) *ccart_hooks.newer_version = 0;
    return nullptr;
  }
  ccart *cart = vusk_load_kuvo3_cart_from_file(f);
  vusk_fclose(f);
  return cart;
}

ccart *vusk_load_kuvo3_cart_from_memory(const void *data, int length) {
  cfile *f = vusk_fopen_memory(const_cast<void *>(data), length);
  if (!f) return nullptr;
  ccart *cart = vusk_load_kuvo3_cart_from_file(f);
  vusk_fclose(f);
  return cart;
}

// ------------------------------------------------------------------ writing

namespace {

const char HEX[] = "0123456789abcdef";

// Out-of-range values are written as the nearest end rather than wrapped: put_hex2(300) writes
// "ff", and a negative value writes "00".
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void put_hex2(std::string &out, int v) {
  v = clamp(v, 0, 255);
  out += HEX[v >> 4];
  out += HEX[v & 15];
}

void put_hex1(std::string &out, int v) { out += HEX[clamp(v, 0, 15)]; }

bool is_8bit(const cbitmap *b, int w, int h) { return b && b->rows && b->bpp == 8 && b->width == w && b->height == h; }

// Last row of rows [0, n) holding a non-zero pixel, or -1.
int last_used_row(const cbitmap *b, int n) {
  for (int y = n - 1; y >= 0; y--)
    for (int x = 0; x < b->width; x++)
      if (b->rows[y][x]) return y;
  return -1;
}

void put_pixel_rows(std::string &out, const cbitmap *b, int rows) {
  for (int y = 0; y < rows; y++) {
    for (int x = 0; x < 128; x++) put_hex1(out, b->rows[y][x]);
    out += '\n';
  }
}

// Default means the state csfx_reset gives: all zero except the index's default speed. The reader
// resets effects to that state, so omitting them round-trips.
bool sfx_is_default(const csfx &s, int index) {
  if (s.editor_mode || s.loop_start || s.loop_end || s.speed != csfx_default_speed(index)) return false;
  for (const csfx_note &n : s.notes)
    if (n.pitch || n.waveform || n.volume || n.effect || n.instrument) return false;
  return true;
}

bool pattern_is_default(const ccart *cart, int p) {
  if (cart->pattern_flags[p]) return false;
  for (int c = 0; c < CCART_PATTERN_CHANNELS; c++)
    if (cart->patterns[p][c] != CCART_SILENT_CHANNEL_BASE + c) return false;
  return true;
}

void write_cart_text(const ccart *cart, std::string &out) {
  out += KUVO3_CART_HEADER_LINE;
  out += "version " + std::to_string(KUVO3_CART_VERSION) + "\n";

  out += "__lua__\n";
  // Reads at most CCART_CODE_SIZE - 1 bytes even when no terminator is found.
  size_t len = strnlen(cart->code, CCART_CODE_SIZE - 1);
  std::vector<char> utf8(vusk_escaped_buffer_size(len));
  std::string code(cart->code, len);
  convert_glyphs_to_escaped(code.c_str(), utf8.data(), utf8.size());
  out += utf8.data();
  out += '\n';

  if (is_8bit(cart->sprites, 128, 128)) {
    // Trailing all-zero sprite rows are left out; the reader clears the sheet first, so they come
    // back as zeros.
    int last = last_used_row(cart->sprites, 128);
    if (last >= 0) {
      out += "__gfx__\n";
      put_pixel_rows(out, cart->sprites, last + 1);
    }
  }

  // The label is written only when some pixel is non-zero, and then always as all 128 rows.
  if (is_8bit(cart->label, 128, 128) && last_used_row(cart->label, 128) >= 0) {
    out += "__label__\n";
    put_pixel_rows(out, cart->label, 128);
    out += '\n';
  }

  bool any_flag = false;
  for (int f : cart->sprite_flags) any_flag = any_flag || f != 0;
  if (any_flag) {
    out += "__gff__\n";
    for (int r = 0; r < 2; r++) {
      // Both flag rows are always written whole once any flag is set, two digits a flag, which
      // readers of version 3 and later expect.
      for (int i = 0; i < 128; i++) put_hex2(out, cart->sprite_flags[128 * r + i] & 0xFF);
      out += '\n';
    }
  }

  // Map rows 32-63 share their bytes with the lower sprite sheet, which
  // already carries them.
  if (is_8bit(cart->map, 128, 64)) {
    // Only rows 0-31 are scanned, and only up to the last one holding a non-zero cell.
    int last = last_used_row(cart->map, 32);
    if (last >= 0) {
      out += "__map__\n";
      for (int y = 0; y <= last; y++) {
        for (int x = 0; x < 128; x++) put_hex2(out, cart->map->rows[y][x]);
        out += '\n';
      }
    }
  }

  // Effects are written up to the last non-default one; earlier default ones are still written to
  // keep row numbers aligned with effect indices.
  int last_sfx = -1;
  for (int i = 0; i < CCART_SFX_COUNT; i++)
    if (!sfx_is_default(cart->sfx[i], i)) last_sfx = i;
  if (last_sfx >= 0) {
    out += "__sfx__\n";
    for (int i = 0; i <= last_sfx; i++) {
      const csfx &s = cart->sfx[i];
      put_hex2(out, s.editor_mode);
      put_hex2(out, s.speed);
      put_hex2(out, s.loop_start);
      put_hex2(out, s.loop_end);
      for (const csfx_note &n : s.notes) {
        put_hex2(out, n.pitch);
        // The instrument becomes bit 3 of the waveform digit, the bit read_sfx_line tests.
        put_hex1(out, clamp(n.waveform, 0, 7) + (n.instrument ? 8 : 0));
        put_hex1(out, clamp(n.volume, 0, 7));
        put_hex1(out, clamp(n.effect, 0, 7));
      }
      out += '\n';
    }
  }

  int last_pattern = -1;
  for (int p = 0; p < CCART_PATTERN_COUNT; p++)
    if (!pattern_is_default(cart, p)) last_pattern = p;
  if (last_pattern >= 0) {
    out += "__music__\n";
    for (int p = 0; p <= last_pattern; p++) {
      // Flags, a space, then the channels: the offset-3 layout read_music_line expects from
      // version 3.
      put_hex2(out, cart->pattern_flags[p]);
      out += ' ';
      for (int c = 0; c < CCART_PATTERN_CHANNELS; c++) put_hex2(out, cart->patterns[p][c]);
      out += '\n';
    }
    out += '\n';
  }
}

}  // namespace

int vusk_save_kuvo3_cart_to_file(ccart *cart, cfile *file) {
  if (!cart || !cart->code || !file) return 1;
  std::string out;
  write_cart_text(cart, out);
  // vusk_fwrite takes an int length, so a longer text cannot be written in one call.
  if (out.size() > (size_t)INT_MAX) return 1;
  if (vusk_fwrite(out.data(), 1, (int)out.size(), file) != (int)out.size()) return 1;
  // Disk files are flushed and checked, so a write error held in the stdio buffer still returns 1.
  if (file->kind == VUSK_FILE_DISK && file->fp && (fflush(file->fp) != 0 || ferror(file->fp))) return 1;
  return 0;
}

int vusk_save_kuvo3_cart(ccart *cart, const char *path) {
  if (!cart || !cart->code || !path || !*path) return 1;
  std::string out;
  write_cart_text(cart, out);
  return cart_replace_file(path, out.data(), out.size());
}

// ------------------------------------------------------------------ version

int vusk_determine_cart_version(ccart *cart) {
  // Empty or missing code needs only version 8.
  if (!cart || !cart->code || !cart->code[0]) return 8;
  const char *code = cart->code;
  // "[[" counts unless a '-' comes right before it, so "--[[" does not count. "x = [[a]]" returns
  // 9.
  for (const char *p = strstr(code, "[["); p; p = strstr(p + 1, "[["))
    if (p == code || p[-1] != '-') return 9;
  // printh followed by anything but '(' (after spaces and newlines), or a call with a comma at its
  // outer level, needs 10. printh("a") passes; printh("a", "f") and printh "a" return 10.
  for (const char *p = strstr(code, "printh"); p; p = strstr(p + 6, "printh")) {
    const char *q = p + 6;
    while (*q == ' ' || *q == '\n') q++;
    if (*q && *q != '(') return 10;
    if (!*q) continue;
    int depth = 0;
    for (; *q; q++) {
      if (*q == '(') depth++;
      else if (*q == ')') {
        if (--depth == 0) break;
      } else if (*q == ',' && depth == 1) {
        return 10;
      }
    }
  }
  return 8;
}
