// Arbitrary bytes through the cart source preprocessor and the token counter:
// no crash, no overrun, the line count kept, and the in-place bookkeeping of
// the rewrite giving the same text as rescanning the whole line every time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/k3_preprocess.h"
#include "console/k3_tokenize.h"

namespace {

size_t count_newlines(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

char program_buffer[0x40000];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view source(reinterpret_cast<const char *>(data), size);

  k3_preprocess_set_literal(false);
  std::string out;
  k3_preprocess_result r = kuvo3_preprocess_text(source, out, K3_PREPROCESS_LINE_MAX);
  if (r.status == K3_PREPROCESS_OK) {
    if (count_newlines(out) != count_newlines(source)) abort();
  } else if (!out.empty()) {
    abort();
  }

  // The reference rescans a whole line after every rewrite, so its cost is
  // the number of rewrites times the line's length. Lines only grow while
  // they are rewritten, so an accepted text bounds that by its own size; a
  // refused one may have grown to the line limit first, which only tiny
  // inputs are allowed to pay for.
  const bool reference_affordable = r.status == K3_PREPROCESS_OK ? size <= 8192 && out.size() <= 16384 : size <= 64;
  if (reference_affordable) {
    k3_preprocess_set_literal(true);
    std::string plain;
    k3_preprocess_result p = kuvo3_preprocess_text(source, plain, K3_PREPROCESS_LINE_MAX);
    k3_preprocess_set_literal(false);
    if (p.status != r.status || plain != out) abort();
  }

  // The NUL-terminated entry point appends after what the buffer holds.
  std::string text(source.substr(0, source.find('\0')));
  strcpy(program_buffer, "--");
  int status = kuvo3_preprocess(text.c_str(), program_buffer, sizeof program_buffer);
  if (strncmp(program_buffer, "--", 2) != 0) abort();
  if (status != K3_PREPROCESS_OK && program_buffer[2] != 0) abort();

  // The shared tokenizer walks the same text to its end, always moving on.
  const char *p = get_first_token(text.c_str());
  size_t steps = 0;
  while (get_token() != K3TOK_EOF) {
    if (strlen(get_token_ident()) > text.size()) abort();
    const char *next = get_next_token(p);
    if (get_token() != K3TOK_EOF && next <= p) abort();
    p = next;
    if (++steps > text.size() + 1) abort();
  }

  int tokens = count_tokens_n(source.data(), source.size());
  if (tokens < 0 || size_t(tokens) > size) abort();
  return 0;
}
