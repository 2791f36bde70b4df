// Rewrites cart source into text the language core compiles: "!=", compound
// assignments ("+=" and its kin), a leading "?" for print, a lone "!" for
// self, and the one-line "if(c) stmt" and "while(c) stmt" forms. Comments are
// dropped; strings are never touched. Every source line gives exactly as many
// newlines as it had, so the compiler's line numbers stay the cart's own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum k3_preprocess_status {
  K3_PREPROCESS_OK = 0,
  // The rewritten text does not fit in the room given for it.
  K3_PREPROCESS_OUTPUT_FULL = 1,
  // One line grew past K3_PREPROCESS_LINE_MAX, or its compound assignments
  // kept copying each other (an assignment inside an assignment's left side).
  K3_PREPROCESS_LINE_TOO_LONG = 2,
};

// A rewritten line never grows past this; it is the whole program buffer.
constexpr size_t K3_PREPROCESS_LINE_MAX = 0x40000;

struct k3_preprocess_result {
  int status;  // k3_preprocess_status
  int line;    // source line (from 1) where the failing line starts; 0 when OK
};

// Appends the rewritten source to out, adding at most max_out bytes. On
// failure out is left as it was.
k3_preprocess_result kuvo3_preprocess_text(std::string_view source, std::string &out,
                                           size_t max_out = K3_PREPROCESS_LINE_MAX);

// Appends the rewritten NUL-terminated source to the NUL-terminated text in
// out, a buffer of out_size bytes. Returns a k3_preprocess_status; on failure
// out is left as it was and *error_line (when given) names the source line.
int kuvo3_preprocess(const char *source, char *out, size_t out_size, int *error_line = nullptr);

// The message that tells a cart's author what went wrong.
const char *kuvo3_preprocess_message(int status);

// On: after every rewrite the whole line is searched again and its string
// mask rebuilt from scratch instead of updated in place. Slow; for tests that
// check the two give the same text.
void k3_preprocess_set_literal(bool on);

// The first match of pattern in text whose mask bytes (one for each byte of
// text, non-zero inside strings) are all 0; null when there is none. An empty
// pattern matches at the start.
const char *pstrstr(const char *text, const char *pattern, const char *mask);
