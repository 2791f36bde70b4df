/*
 * Stores a running cart's data words in a hex text file named after the id it registers, and
 * prepares cart code by refusing include lines. It also holds the helpers an include loader needs:
 * path and tab parsing, tab lookup in cart code, and text decoding. load_cdata has to succeed in
 * setting the id in pstate.cart_data before save_cdata will write anything. kuvo3_flatten_includes
 * resets the count that the included_* lookups check against.
 */
#include "console/exec/k3_cdata.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "cart/cart_file.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "framework/text/vusk_charset.h"
#include "console/exec/k3_console_text.h"
#include "console/k3_runtime_error.h"
#include "console/k3_tokenize.h"
#include "framework/core/vusk_file.h"

namespace {

// One slot more than K3_MAX_INCLUDES; only entries below num_includes are ever returned by the
// lookups.
include_entry include_info[K3_MAX_INCLUDES + 1];
int num_includes = 0;

bool cart_is_running() { return pstate.run.run_mode == K3_RUN_RUNNING && pstate.run.cart_running; }

// No separator is added, so for id "abc" the path is cdata_folder followed directly by
// "abc.k3d.txt".
std::string cdata_path(const char *id) { return std::string(pstate.paths.cdata_folder) + id + ".k3d.txt"; }

// A result of -1 marks a non-hex character, which k3_cdata_parse uses to drop it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_legal_cdata_cart_label_char(int c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Each word is written as 8 lowercase hex digits (-1 becomes "ffffffff"), with a newline after
// every eighth word.
std::string k3_cdata_format(const int *words) {
  std::string out;
  char word[16];
  for (int i = 0; i < KUVO3_CDATA_WORDS; i++) {
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(words[i]));
    out += word;
    if (i % 8 == 7) out += '\n';
  }
  return out;
}

// Keeps only hex digits, up to 512 of them, so newlines and any other bytes are ignored. Word k is
// read from digits 8k to 8k+7. A short last group is read as it stands, so a final "1a" gives
// 0x1a. Words with no digits become 0.
void k3_cdata_parse(const char *text, size_t length, int *words) {
  char digits[513];
  int n = 0;
  for (size_t i = 0; i < length && n < 512; i++) {
    if (hex_value(text[i]) >= 0) digits[n++] = text[i];
  }
  digits[n] = 0;
  for (int k = 0; k < KUVO3_CDATA_WORDS; k++) {
    words[k] = 0;
    if (8 * k >= n) continue;
    unsigned v = 0;
    for (int j = 8 * k; j < 8 * k + 8 && j < n; j++) v = (v << 4) | static_cast<unsigned>(hex_value(digits[j]));
    words[k] = static_cast<int>(v);
  }
}

int load_cdata(const char *id) {
  // Returns 3 for a null id, 1 when no cart is running or there is no file, 2 after a runtime
  // error, and 0 when loaded.
  if (!id) return 3;
  if (!cart_is_running()) return 1;
  cstate_cart_data &cd = pstate.cart_data;
  // Any second call fails, even with the same id.
  if (cd.cdata_id[0]) {
    kuvo3_runtime_error("cartdata() can only be called once");
    return 2;
  }
  size_t n = std::strlen(id);
  // The same message is given for an empty id.
  if (n == 0 || n > K3_CDATA_ID_MAX) {
    kuvo3_runtime_error("cart data id too long");
    return 2;
  }
  for (size_t i = 0; i < n; i++) {
    if (!is_legal_cdata_cart_label_char(static_cast<unsigned char>(id[i]))) {
      kuvo3_runtime_error("cart data id: bad char");
      return 2;
    }
  }
  // The id is stored and the words are zeroed before the file is opened, so a missing file still
  // uses up the one call and leaves every word 0.
  std::memcpy(cd.cdata_id, id, n + 1);
  for (int &w : cd.cdata) w = 0;
  std::FILE *f = vusk_fopen_regular(cdata_path(id).c_str(), "rb");
  if (!f) return 1;
  char text[1024];
  // At most 1024 bytes are read and the buffer is not terminated; only the byte count is passed to
  // the parser.
  size_t got = std::fread(text, 1, sizeof text, f);
  std::fclose(f);
  int words[KUVO3_CDATA_WORDS];
  k3_cdata_parse(text, got, words);
  std::memcpy(cd.cdata, words, sizeof words);
  return 0;
}

int save_cdata() {
  cstate_cart_data &cd = pstate.cart_data;
  // The changed flag is cleared even when nothing gets written.
  cd.cdata_changed = 0;
  // Without a running cart or a registered id, nothing is written and 0 is returned; 1 means only
  // that the replace failed.
  if (!cart_is_running() || !cd.cdata_id[0] || std::strlen(cd.cdata_id) > K3_CDATA_ID_MAX) return 0;
  const std::string path = cdata_path(cd.cdata_id);
  const std::string text = k3_cdata_format(cd.cdata);
  // Whole or not at all, on the disk before it replaces the old file; one
  // this user may not write is kept as it is. A link left at the file's
  // name is replaced, never written through.
  return cart_replace_file(path.c_str(), text.data(), text.size(), CART_REPLACE_OVER_LINK) == 0 ? 0 : 1;
}

// Copies code to out line by line, ending each line where the tokenizer reports a newline token
// rather than at raw bytes. After 65535 lines the rest is taken as one line without tokenizing. A
// line starting with "#include " prints an error and returns 1.
int kuvo3_flatten_includes(const char *code, std::string &out) {
  out.clear();
  num_includes = 0;
  if (!code) return 0;
  size_t length = std::strlen(code);
  k3_tokenizer t;
  k3_tokenizer_begin(&t, code, length);
  const char *end = code + length;
  const char *pos = code;
  const char *line = code;
  int lines = 0;
  while (line < end) {
    const char *line_end = end;
    if (lines < 65535) {
      for (;;) {
        pos = k3_tokenizer_next(&t, pos);
        if (t.tok == K3TOK_NEWLINE) break;
        // The tokenizer stops before trailing blanks; they belong to the line.
        if (t.tok == K3TOK_EOF || pos >= end) {
          pos = end;
          break;
        }
      }
      line_end = pos;
    }
    lines++;
    // Only the very start of a line is checked; text before "#include" lets the line through.
    if (static_cast<size_t>(line_end - line) >= 9 && std::strncmp(line, "#include ", 9) == 0) {
      kuvo_print_col(num_includes >= K3_MAX_INCLUDES ? "too many #includes" : "can not #include", 6);
      return 1;
    }
    out.append(line, static_cast<size_t>(line_end - line));
    // A line with no progress stops the loop, which would otherwise never end; any text left is
    // not copied.
    if (line_end == line) break;
    line = line_end;
  }
  return 0;
}

int last_included_files() { return num_includes; }

// An index out of range gives 0, or nullptr for the name.
int included_start(int n) { return n >= 0 && n < num_includes ? include_info[n].start : 0; }

int included_end(int n) { return n >= 0 && n < num_includes ? include_info[n].end : 0; }

const include_entry *included_name(int n) { return n >= 0 && n < num_includes ? &include_info[n] : nullptr; }

// The include loader. Nothing reaches it while include lines are refused.

void get_include_filename(const char *text, std::string &path, int *tab, std::string &name) {
  // Trims whitespace and cuts the text to 255 characters. A suffix after the last colon is read as
  // a hex tab number, so "lib:a" gives name "lib" and tab 10; with no colon the tab is -1.
  std::string t = text ? text : "";
  size_t b = t.find_first_not_of(" \t\r\n");
  size_t e = t.find_last_not_of(" \t\r\n");
  t = b == std::string::npos ? "" : t.substr(b, e - b + 1);
  if (t.size() > 255) t.resize(255);
  int tab_number = -1;
  size_t colon = t.rfind(':');
  if (colon != std::string::npos) {
    tab_number = static_cast<int>(std::strtol(t.c_str() + colon + 1, nullptr, 16));
    t.resize(colon);
  }
  name = t;
  if (tab) *tab = tab_number;
  // A leading slash resolves under carts_root, dropping the root's trailing slash so no double
  // slash appears. Otherwise the path is relative to the current cart file's directory, or bare
  // when that path has no slash.
  if (!t.empty() && t[0] == '/') {
    std::string root = pstate.paths.carts_root;
    if (!root.empty() && root.back() == '/') root.pop_back();
    path = root + t;
  } else {
    std::string cart = pstate.paths.cart_filename;
    size_t slash = cart.rfind('/');
    path = (slash == std::string::npos ? std::string() : cart.substr(0, slash + 1)) + t;
  }
}

// Tabs are split by the exact text "\n-->8\n". Tab n starts after the nth separator and runs to
// the next one or to the end, so "a\n-->8\nb" gives "b", length 1, for tab 1. Returns nullptr when
// there are too few separators.
const char *find_tab_content(const char *code, int n, int *length) {
  if (!code) return nullptr;
  const char *sep = "\n-->8\n";
  size_t sep_len = std::strlen(sep);
  const char *p = code;
  for (int i = 0; i < n; i++) {
    const char *next = std::strstr(p, sep);
    if (!next) return nullptr;
    p = next + sep_len;
  }
  const char *end = std::strstr(p, sep);
  if (length) *length = static_cast<int>(end ? end - p : static_cast<ptrdiff_t>(std::strlen(p)));
  return p;
}

namespace {

// Code points of a text file, by its byte-order mark (UTF-8 without one).
std::vector<uint32_t> decode_text(const unsigned char *d, size_t n) {
  std::vector<uint32_t> cps;
  auto rd16 = [&](size_t i, bool be) { return be ? (d[i] << 8 | d[i + 1]) : (d[i] | d[i + 1] << 8); };
  auto rd32 = [&](size_t i, bool be) {
    return be ? (uint32_t(d[i]) << 24 | uint32_t(d[i + 1]) << 16 | uint32_t(d[i + 2]) << 8 | d[i + 3])
              : (d[i] | uint32_t(d[i + 1]) << 8 | uint32_t(d[i + 2]) << 16 | uint32_t(d[i + 3]) << 24);
  };
  // UTF-32 is tested first because its little-endian mark FF FE 00 00 also begins with the UTF-16
  // one.
  if (n >= 4 && ((d[0] == 0xff && d[1] == 0xfe && d[2] == 0 && d[3] == 0) ||
                 (d[0] == 0 && d[1] == 0 && d[2] == 0xfe && d[3] == 0xff))) {
    bool be = d[0] == 0;
    for (size_t i = 4; i + 4 <= n; i += 4) cps.push_back(rd32(i, be));
  } else if (n >= 2 && ((d[0] == 0xff && d[1] == 0xfe) || (d[0] == 0xfe && d[1] == 0xff))) {
    bool be = d[0] == 0xfe;
    // A high surrogate joins a following low one into one code point; an unpaired one is kept as
    // it is. A trailing odd byte is dropped.
    for (size_t i = 2; i + 2 <= n; i += 2) {
      uint32_t c = static_cast<uint32_t>(rd16(i, be));
      if (c >= 0xd800 && c < 0xdc00 && i + 4 <= n) {
        uint32_t lo = static_cast<uint32_t>(rd16(i + 2, be));
        if (lo >= 0xdc00 && lo < 0xe000) {
          c = 0x10000 + ((c - 0xd800) << 10) + (lo - 0xdc00);
          i += 2;
        }
      }
      cps.push_back(c);
    }
  } else {
    size_t i = (n >= 3 && d[0] == 0xef && d[1] == 0xbb && d[2] == 0xbf) ? 3 : 0;
    while (i < n) {
      unsigned char c = d[i];
      int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
      // A stray continuation byte (0x80-0xbf) passes through as its own value.
      if (c >= 0x80 && extra == 0) {
        cps.push_back(c);
        i++;
        continue;
      }
      // The lead byte keeps 5, 4 or 3 bits for 1, 2 or 3 extra bytes; E2 82 AC decodes to 0x20ac.
      uint32_t cp = extra ? (c & (0x3f >> extra)) : c;
      size_t j = 1;
      for (; j <= static_cast<size_t>(extra) && i + j < n && (d[i + j] & 0xc0) == 0x80; j++)
        cp = cp << 6 | (d[i + j] & 0x3f);
      // A cut-off sequence emits the lead byte alone and moves on one byte, so its tail is decoded
      // again.
      cps.push_back(j == static_cast<size_t>(extra) + 1 ? cp : c);
      i += j == static_cast<size_t>(extra) + 1 ? j : 1;
    }
  }
  return cps;
}

}  // namespace

// Tries the path as a cart first, through the hook if one is set. It returns the whole code for
// tab < 0, or the chosen tab, failing when the tab is missing. A newline is appended in both
// cases.
bool load_included_text(const char *path, int tab, std::string &out) {
  out.clear();
  if (!path) return false;
  ccart *cart =
      k3_console_hooks.exec.load_cart_file ? k3_console_hooks.exec.load_cart_file(path) : vusk_load_kuvo3_cart(path);
  if (cart) {
    const char *code = cart->code ? cart->code : "";
    bool ok = true;
    if (tab < 0) {
      out = code;
    } else {
      int length = 0;
      const char *p = find_tab_content(code, tab, &length);
      if (p) {
        out.assign(p, static_cast<size_t>(length));
      } else {
        char text[64];
        std::snprintf(text, sizeof text, "could not find tab %d", tab);
        kuvo_print_col(text, 6);
        ok = false;
      }
    }
    vusk_destroy_kuvo3_cart(cart);
    out += '\n';
    return ok;
  }
  std::FILE *f = vusk_fopen_regular(path, "rb");
  if (!f) return false;
  // Only the first 0x1ffff bytes of a plain text file are read.
  std::vector<unsigned char> data(0x1ffff);
  size_t n = std::fread(data.data(), 1, data.size(), f);
  std::fclose(f);
  std::string escaped;
  for (uint32_t c : decode_text(data.data(), n)) {
    if (c == '\r') continue;
    if (c < 0x80) {
      escaped += static_cast<char>(c);
    } else {
      char hex[16];
      // Carriage returns are dropped and non-ASCII code points are written as "_x" plus hex before
      // glyph conversion, so U+20AC becomes "_x20ac".
      std::snprintf(hex, sizeof hex, "_x%x", static_cast<unsigned>(c));
      escaped += hex;
    }
  }
  std::vector<char> glyphs(escaped.size() + 1);
  convert_escaped_to_glyphs(escaped.c_str(), glyphs.data(), glyphs.size());
  out = glyphs.data();
  out += '\n';
  return true;
}
