#include "console/exec/k3_cdata.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/cstate.h"
#include "console/exec/k3_console_text.h"
#include "console/k3_runtime_error.h"
#include "console/k3_tokenize.h"

namespace {

include_entry include_info[K3_MAX_INCLUDES + 1];
int num_includes = 0;

bool cart_is_running() { return pstate.run.run_mode == 1 && pstate.run.cart_running; }

std::string cdata_path(const char *id) {
  return std::string(pstate.paths.cdata_folder) + id + ".k3d.txt";
}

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
  if (!id) return 3;
  if (!cart_is_running()) return 1;
  cstate_cart_data &cd = pstate.cart_data;
  if (cd.cdata_id[0]) {
    kuvo3_runtime_error("cartdata() can only be called once");
    return 2;
  }
  size_t n = std::strlen(id);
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
  std::memcpy(cd.cdata_id, id, n + 1);
  for (int &w : cd.cdata) w = 0;
  std::FILE *f = std::fopen(cdata_path(id).c_str(), "rb");
  if (!f) return 1;
  char text[1024];
  size_t got = std::fread(text, 1, sizeof text, f);
  std::fclose(f);
  int words[KUVO3_CDATA_WORDS];
  k3_cdata_parse(text, got, words);
  std::memcpy(cd.cdata, words, sizeof words);
  return 0;
}

int save_cdata() {
  cstate_cart_data &cd = pstate.cart_data;
  cd.cdata_changed = 0;
  if (!cart_is_running() || !cd.cdata_id[0] || std::strlen(cd.cdata_id) > K3_CDATA_ID_MAX) return 0;
  std::string path = cdata_path(cd.cdata_id);
  std::string temp = path + ".tmp";
  std::string text = k3_cdata_format(cd.cdata);
  std::FILE *f = std::fopen(temp.c_str(), "wb");
  if (!f) return 1;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}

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
    if (static_cast<size_t>(line_end - line) >= 9 && std::strncmp(line, "#include ", 9) == 0) {
      kuvo_print_col(num_includes >= K3_MAX_INCLUDES ? "too many #includes" : "can not #include", 6);
      return 1;
    }
    out.append(line, static_cast<size_t>(line_end - line));
    if (line_end == line) break;
    line = line_end;
  }
  return 0;
}

int last_included_files() { return num_includes; }

int included_start(int n) { return n >= 0 && n < num_includes ? include_info[n].start : 0; }

int included_end(int n) { return n >= 0 && n < num_includes ? include_info[n].end : 0; }

const include_entry *included_name(int n) { return n >= 0 && n < num_includes ? &include_info[n] : nullptr; }
