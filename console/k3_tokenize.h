// Light tokenizer of cart source: token counting against the cart size limit,
// and the token stream that the source preprocessor rewrites with. It is not
// the language core's lexer: it knows the console's extra operators, treats
// console API names as a class of their own, and reads a '-' right after an
// operator as part of the number that follows.
#pragma once

#include <cstddef>
#include <cstdint>

// Token classes. Any other token is the code of its single byte.
enum : int {
  K3TOK_EOF = -1000,
  K3TOK_NEWLINE = -999,
  K3TOK_NAME = -998,  // also any name directly after '.' or ':'
  K3TOK_NUMBER = -997,
  K3TOK_STRING = -996,
  K3TOK_COMMENT = -995,
  K3TOK_FUNCTION = -993,
  K3TOK_END = -992,
  K3TOK_FOR = -991,
  K3TOK_IF = -990,
  K3TOK_THEN = -989,
  K3TOK_ELSE = -988,
  K3TOK_ELSEIF = -987,
  K3TOK_WHILE = -986,
  K3TOK_DO = -985,
  K3TOK_IN = -984,
  K3TOK_LOCAL = -983,
  K3TOK_RETURN = -982,
  K3TOK_REPEAT = -981,
  K3TOK_UNTIL = -980,
  K3TOK_GOTO = -979,
  K3TOK_BREAK = -978,
  K3TOK_API = -977,
  K3TOK_NOT = -974,
  K3TOK_AND = -973,
  K3TOK_OR = -972,
  K3TOK_LE = -968,
  K3TOK_GE = -967,
  K3TOK_NE = -965,  // "!=" or "~="
  K3TOK_EQ = -964,
  K3TOK_COMPOUND = -963,
  K3TOK_CONCAT = -962,
  K3TOK_LITERAL = -961,  // true, false, nil
  K3TOK_INCLUDE = -960,
  K3TOK_DOTS = -959,
  K3TOK_SHL = -957,
  K3TOK_SHR = -956,
  K3TOK_LSHR = -955,
  K3TOK_XOR = -954,
};

// One pass over a text. The text need not be NUL-terminated: nothing is read
// at or past `end`.
struct k3_tokenizer {
  const char *begin;
  const char *end;
  int tok;            // class of the current token
  int last_tok;       // class of the token before it, newlines and comments skipped
  int line_num;       // newline tokens read
  const char *start;  // first byte of the current token (blanks skipped)
};

void k3_tokenizer_begin(k3_tokenizer *t, const char *text, size_t length);
// Reads the token at pos (pos within [begin, end]) and returns the position
// after it; advances at least one byte unless at the end of the text.
const char *k3_tokenizer_next(k3_tokenizer *t, const char *pos);

// The same on one shared tokenizer over NUL-terminated text.
// get_first_token also rebuilds the keyword table.
const char *get_first_token(const char *text);
const char *get_next_token(const char *text);
int get_token();
int get_last_token();
int get_line_num();
// The editor colour of the current token: keywords 14, API names 11,
// numbers, true/false/nil and strings 12, comments 13, "#include" lines 9,
// names 7 (6 for a field or method name after '.' or ':'), anything else 7.
int get_token_color();
int k3_token_color(int tok, int last_tok);
// The text of the current token, cut to 65535 bytes.
const char *get_token_ident();

int count_tokens(const char *text);
int count_tokens_n(const char *text, size_t length);
bool is_free_token(int code);

// Given the position just after an opening "[[", the position after the
// "]]" that balances it (nested "[[" counted), or null when there is none
// before the end of the text.
const char *find_multiline_end(const char *text);

// Keyword table: keywords, the built-in API names and the registered names.
struct k3_keyword_slot {
  char name[16];
  int32_t code;
};
constexpr int K3_KEYWORD_HASH_SIZE = 8192;
constexpr int K3_KEYWORD_HASH_START = 1661;
extern k3_keyword_slot keyword_hash_table[K3_KEYWORD_HASH_SIZE];
extern int keyword_hash_start_index;

int k3_keyword_hash(int start, const char *name, size_t length);
// Rebuilds the table. On a collision fills `collision` (when not null) with
// "keyword hash collision: <slot name> <new name>\n" and returns false; the
// table then holds the names added before the colliding one.
bool k3_build_keyword_hash_table(int start, char *collision, size_t collision_size);
// Rebuilds the table; a collision is a build fault of the name list, so it is
// printed and logged and the program stops with status 1.
void init_keyword_hash_table(int start);
// Builds the table at the standard start index unless it is up to date.
void k3_ensure_keyword_hash_table();
// Class of a name as the table gives it (K3TOK_NAME when absent).
int k3_keyword_class(const char *name, size_t length);

// API names, filled by the API registration on every new language state.
constexpr int K3_MAX_API_NAMES = 1024;
extern char api_function_name[K3_MAX_API_NAMES][16];
extern int api_function_names;
void init_api_function_names();
// Names longer than 15 bytes and names past the 1024th are not kept.
void add_api_function_name(const char *name);

inline bool k3_is_name_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == 0x1e || c == 0x1f || c >= 0x80;
}
inline bool k3_is_name_char(unsigned char c) { return k3_is_name_start(c) || (c >= '0' && c <= '9'); }
