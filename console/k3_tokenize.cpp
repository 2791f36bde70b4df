/*
 * Splits cart source into tokens: blanks, comments, signed numbers, names, quoted and long-bracket
 * strings, #include lines and operators, longest operators first. Names are classified through a
 * keyword hash table filled with the fixed keywords, the prelude names and every registered API
 * name. add_api_function_name and init_api_function_names only mark the table stale, and
 * k3_ensure_keyword_hash_table rebuilds it before use. A single shared tokenizer backs
 * get_first_token, get_next_token and the token, colour and identifier accessors. The last two
 * functions count tokens and find where a long string ends.
 */
#include "console/k3_tokenize.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/core/vusk_main.h"

// A slot whose name starts with 0 is empty; lookups and inserts go through k3_keyword_hash.
k3_keyword_slot keyword_hash_table[K3_KEYWORD_HASH_SIZE];
int keyword_hash_start_index = K3_KEYWORD_HASH_START;
// Each name is at most 15 characters plus its terminating 0.
char api_function_name[K3_MAX_API_NAMES][16];
int api_function_names = 0;

namespace {

// The table only has to be rebuilt when the name list or the start index
// changed since the last build.
bool keyword_table_stale = true;
// -1 matches no start index, so the first ensure call always builds.
int keyword_table_built_start = -1;

struct keyword_entry {
  const char *name;
  int code;
};

// Insertion order decides which name a collision message reports first.
constexpr keyword_entry k_keywords[] = {
    {"function", K3TOK_FUNCTION},
    {"end", K3TOK_END},
    {"for", K3TOK_FOR},
    {"if", K3TOK_IF},
    {"then", K3TOK_THEN},
    {"else", K3TOK_ELSE},
    {"elseif", K3TOK_ELSEIF},
    {"while", K3TOK_WHILE},
    {"do", K3TOK_DO},
    {"in", K3TOK_IN},
    {"local", K3TOK_LOCAL},
    {"return", K3TOK_RETURN},
    {"repeat", K3TOK_REPEAT},
    {"until", K3TOK_UNTIL},
    {"goto", K3TOK_GOTO},
    {"break", K3TOK_BREAK},
    {"not", K3TOK_NOT},
    {"and", K3TOK_AND},
    {"or", K3TOK_OR},
    {"true", K3TOK_LITERAL},
    {"false", K3TOK_LITERAL},
    {"nil", K3TOK_LITERAL},
};

// Functions of the cart prelude, which are API names without a binding.
constexpr const char *k_builtin_api_names[] = {"foreach", "all",    "add",   "del",   "menuitem",
                                               "print",   "printh", "tostr", "pairs", "ipairs"};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// A newline is not blank, because it is a token of its own.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\b'; }

// Level of a long bracket opening at p ("[[" is 0, "[=[" is 1, ...), or -1.
int long_bracket_level(const char *p, const char *end) {
  // Example: "[==[" stops q at offset 3, so the level is 3 - 0 - 1 = 2.
  if (p >= end || *p != '[') return -1;
  const char *q = p + 1;
  while (q < end && *q == '=') q++;
  if (q >= end || *q != '[') return -1;
  return int(q - p - 1);
}

// After the opening bracket of the given level, the position past its close,
// or null. Level 0 counts nested "[[", as carts have always relied on.
const char *long_bracket_end(const char *p, const char *end, int level) {
  // With "[[a[[b]]c]]", depth goes to 2 at the inner "[[" and back to 0 only at the last "]]".
  if (level == 0) {
    int depth = 1;
    while (end - p >= 2) {
      if (p[0] == '[' && p[1] == '[') {
        depth++;
        p += 2;
      } else if (p[0] == ']' && p[1] == ']') {
        p += 2;
        if (--depth == 0) return p;
      } else {
        p++;
      }
    }
    return nullptr;
  }
  // Needs level + 2 bytes for a close such as "]=]", which at level 1 returns p + 3.
  while (end - p >= level + 2) {
    if (p[0] == ']' && p[level + 1] == ']') {
      int i = 1;
      while (i <= level && p[i] == '=') i++;
      if (i > level) return p + level + 2;
    }
    p++;
  }
  return nullptr;
}

// Points at the '\n' itself, not past it, so the newline is read next as its own token and stays
// counted.
const char *line_end(const char *p, const char *end) {
  const void *nl = memchr(p, '\n', size_t(end - p));
  return nl ? static_cast<const char *>(nl) : end;
}

// Numerals: hexadecimal with digits in either case, binary, or decimal with
// an optional exponent, all as the language core reads them.
const char *read_number(const char *p, const char *end) {
  // Hex and binary numerals take '.' but no exponent.
  if (p + 1 < end && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    while (p < end && (is_hex_digit(*p) || *p == '.')) p++;
    return p;
  }
  if (p + 1 < end && p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
    p += 2;
    while (p < end && (*p == '0' || *p == '1' || *p == '.')) p++;
    return p;
  }
  while (p < end && (is_digit(*p) || *p == '.')) p++;
  // An exponent counts only when a digit follows, so in "2e+" the number ends before the 'e'.
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char *q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) q++;
    if (q < end && is_digit(*q)) {
      while (q < end && is_digit(*q)) q++;
      p = q;
    }
  }
  return p;
}

// ".5" starts a number but ".." does not.
bool starts_number(const char *p, const char *end) {
  return p < end && (is_digit(*p) || (*p == '.' && p + 1 < end && is_digit(p[1])));
}

// Tokens after which a '-' directly before a number is the number's sign.
bool sign_may_follow(int code) {
  // A '-' after a name, a number or a closing bracket is left as subtraction: in "a-1", '-' is its
  // own token.
  switch (code) {
    case '(':
    case '{':
    case '[':
    case ',':
    case '*':
    case '/':
    case '+':
    case '-':
    case '^':
    case '%':
    case '<':
    case '>':
    case '=':
    case K3TOK_LE:
    case K3TOK_GE:
    case K3TOK_NE:
    case K3TOK_EQ:
    case K3TOK_COMPOUND:
    case K3TOK_NOT:
    case K3TOK_AND:
    case K3TOK_OR:
    case K3TOK_IF:
    case K3TOK_ELSEIF:
    case K3TOK_WHILE:
    case K3TOK_UNTIL:
    case K3TOK_RETURN:
    case -970:
    case -969:
    case -966: return true;
    default: return false;
  }
}

bool matches(const char *p, const char *end, const char *s) {
  size_t n = strlen(s);
  return size_t(end - p) >= n && memcmp(p, s, n) == 0;
}

// Names over 15 characters are skipped without failing, since k3_keyword_class treats such names
// as plain names anyway. An identical name and code in the slot is accepted; any other occupant
// fails the build and writes both names into collision.
bool insert_keyword(int start, const char *name, int code, char *collision, size_t collision_size) {
  size_t n = strlen(name);
  if (n > 15) return true;
  k3_keyword_slot &slot = keyword_hash_table[k3_keyword_hash(start, name, n)];
  if (slot.name[0]) {
    // The same name twice is no collision: it would read the same either way.
    if (strcmp(slot.name, name) == 0 && slot.code == code) return true;
    if (collision && collision_size)
      snprintf(collision, collision_size, "keyword hash collision: %s %s\n", slot.name, name);
    return false;
  }
  memcpy(slot.name, name, n + 1);
  slot.code = code;
  return true;
}

// The shared tokenizer behind get_first_token and friends.
k3_tokenizer shared;
char shared_ident[65536];

}  // namespace

// The result is masked to 13 bits. With start 0, the first character drops out, because 0 times it
// is 0.
int k3_keyword_hash(int start, const char *name, size_t length) {
  unsigned h = unsigned(start);
  for (size_t i = 0; i < length; i++) h = ((h * (unsigned char)name[i]) & 0x1fff) ^ 0x1c62;
  return int(h & 0x1fff);
}

// Fixed keywords go in first, then prelude names, then registered names. The first collision
// returns false and leaves the remaining names out of the table.
bool k3_build_keyword_hash_table(int start, char *collision, size_t collision_size) {
  memset(keyword_hash_table, 0, sizeof keyword_hash_table);
  keyword_hash_start_index = start;
  keyword_table_built_start = start;
  keyword_table_stale = false;
  for (const keyword_entry &k : k_keywords)
    if (!insert_keyword(start, k.name, k.code, collision, collision_size)) return false;
  for (const char *name : k_builtin_api_names)
    if (!insert_keyword(start, name, K3TOK_API, collision, collision_size)) return false;
  for (int i = 0; i < api_function_names; i++)
    if (!insert_keyword(start, api_function_name[i], K3TOK_API, collision, collision_size)) return false;
  return true;
}

// A collision is fatal: the message goes to stdout and the debug log, and the process exits.
void init_keyword_hash_table(int start) {
  char message[128];
  if (k3_build_keyword_hash_table(start, message, sizeof message)) return;
  fputs(message, stdout);
  fflush(stdout);
  vusk_debug(message);
  exit(1);
}

// Also rebuilds when the table was last built with a start index other than K3_KEYWORD_HASH_START.
void k3_ensure_keyword_hash_table() {
  if (keyword_table_stale || keyword_table_built_start != K3_KEYWORD_HASH_START)
    init_keyword_hash_table(K3_KEYWORD_HASH_START);
}

int k3_keyword_class(const char *name, size_t length) {
  if (length > 15) return K3TOK_NAME;
  const k3_keyword_slot &slot = keyword_hash_table[k3_keyword_hash(keyword_hash_start_index, name, length)];
  // Only length bytes are compared, and the slot's name must end right there, so "en" does not
  // match "end".
  if (!slot.name[0] || strncmp(slot.name, name, length) != 0 || slot.name[length] != 0) return K3TOK_NAME;
  return slot.code;
}

void init_api_function_names() {
  api_function_names = 0;
  keyword_table_stale = true;
}

// Null, empty, over-long names and names past K3_MAX_API_NAMES are dropped without a word.
void add_api_function_name(const char *name) {
  if (!name || api_function_names >= K3_MAX_API_NAMES) return;
  size_t n = strlen(name);
  if (n == 0 || n > 15) return;
  memcpy(api_function_name[api_function_names++], name, n + 1);
  keyword_table_stale = true;
}

void k3_tokenizer_begin(k3_tokenizer *t, const char *text, size_t length) {
  t->begin = text;
  t->end = text + length;
  // Token 0 is not in sign_may_follow, so a '-' at the very start is not read as a sign unless the
  // caller sets tok first.
  t->tok = 0;
  t->last_tok = 0;
  t->line_num = 0;
  t->start = text;
}

const char *k3_tokenizer_next(k3_tokenizer *t, const char *p) {
  const char *end = t->end;
  // Newlines and comments are not remembered as the last token, so in "x =\n-1" the '-' still
  // signs the number.
  if (t->tok != K3TOK_NEWLINE && t->tok != K3TOK_COMMENT) t->last_tok = t->tok;
  const char *at = p;
  while (p < end && is_blank(*p)) p++;
  t->start = p;
  // At the end, blanks are not consumed and the same position is returned, so further calls keep
  // giving EOF.
  if (p >= end) {
    t->tok = K3TOK_EOF;
    t->start = at;
    return at;
  }
  unsigned char c = *p;

  if (c == '-' && p + 1 < end && p[1] == '-') {
    t->tok = K3TOK_COMMENT;
    int level = long_bracket_level(p + 2, end);
    if (level >= 0) {
      // Skips "--", the '[', level '=' signs and the second '['. An unclosed long comment falls
      // back to ending at the line end.
      const char *close = long_bracket_end(p + 2 + level + 2, end, level);
      if (close) return close;
    }
    return line_end(p, end);
  }
  if (c == '-' && starts_number(p + 1, end) && sign_may_follow(t->last_tok)) {
    t->tok = K3TOK_NUMBER;
    return read_number(p + 1, end);
  }
  if (k3_is_name_start(c)) {
    const char *q = p + 1;
    while (q < end && k3_is_name_char(*q)) q++;
    // After '.' or ':' a name is never a keyword, so "a.end" reads as a field.
    if (t->last_tok == '.' || t->last_tok == ':') t->tok = K3TOK_NAME;
    else t->tok = k3_keyword_class(p, size_t(q - p));
    return q;
  }
  if (c == '\n') {
    t->tok = K3TOK_NEWLINE;
    t->line_num++;
    return p + 1;
  }
  // A backslash skips the next byte, even a newline, so an escaped line break keeps the string
  // going onto the next line. An unescaped newline ends an unterminated string without being
  // consumed.
  if (c == '"' || c == '\'') {
    t->tok = K3TOK_STRING;
    const char *q = p + 1;
    while (q < end) {
      if (*q == '\\') {
        q += (q + 1 < end) ? 2 : 1;
        continue;
      }
      if (*q == c) return q + 1;
      if (*q == '\n') break;
      q++;
    }
    return q;
  }
  if (starts_number(p, end)) {
    t->tok = K3TOK_NUMBER;
    return read_number(p, end);
  }
  if (c == '[') {
    int level = long_bracket_level(p, end);
    if (level >= 0) {
      t->tok = K3TOK_STRING;
      const char *close = long_bracket_end(p + level + 2, end, level);
      // An unclosed long string runs to the end of the text.
      return close ? close : end;
    }
    t->tok = '[';
    return p + 1;
  }
  if (c == '#' && end - p > 8 && memcmp(p, "#include", 8) == 0) {
    t->tok = K3TOK_INCLUDE;
    return line_end(p, end);
  }
  if (c == '/' && p + 1 < end && p[1] == '/') {
    t->tok = K3TOK_COMMENT;
    return line_end(p, end);
  }

  // Longest operator first.
  struct op {
    const char *text;
    int code;
  };
  // Longer forms come before their prefixes, so ">>>=" wins over ">>>" and ">>=". Unlisted forms
  // come out as single characters.
  static constexpr op ops[] = {
      {">>>=", K3TOK_COMPOUND}, {"<<=", K3TOK_COMPOUND}, {">>=", K3TOK_COMPOUND}, {"^^=", K3TOK_COMPOUND},
      {">>>", K3TOK_LSHR},      {"...", K3TOK_DOTS},     {"%=", K3TOK_COMPOUND},  {"&=", K3TOK_COMPOUND},
      {"*=", K3TOK_COMPOUND},   {"+=", K3TOK_COMPOUND},  {"-=", K3TOK_COMPOUND},  {"/=", K3TOK_COMPOUND},
      {"|=", K3TOK_COMPOUND},   {"<=", K3TOK_LE},        {">=", K3TOK_GE},        {"!=", K3TOK_NE},
      {"~=", K3TOK_NE},         {"==", K3TOK_EQ},        {"..", K3TOK_CONCAT},    {"<<", K3TOK_SHL},
      {">>", K3TOK_SHR},        {"^^", K3TOK_XOR},
  };
  for (const op &o : ops) {
    if ((unsigned char)o.text[0] == c && matches(p, end, o.text)) {
      t->tok = o.code;
      return p + strlen(o.text);
    }
  }
  // Any other byte is its own token code.
  t->tok = c;
  return p + 1;
}

const char *get_first_token(const char *text) {
  if (!text) text = "";
  k3_ensure_keyword_hash_table();
  k3_tokenizer_begin(&shared, text, strlen(text));
  shared_ident[0] = 0;
  return get_next_token(text);
}

const char *get_next_token(const char *text) {
  if (!text) text = "";
  // A position outside the text get_first_token started on begins a new one.
  if (!shared.begin || text < shared.begin || text > shared.end) {
    int tok = shared.tok, last = shared.last_tok, line = shared.line_num;
    k3_tokenizer_begin(&shared, text, strlen(text));
    shared.tok = tok;
    shared.last_tok = last;
    shared.line_num = line;
  }
  const char *next = k3_tokenizer_next(&shared, text);
  size_t n = size_t(next - shared.start);
  // The identifier copy holds the token's bytes from its start, cut to 65535.
  if (n >= sizeof shared_ident) n = sizeof shared_ident - 1;
  memcpy(shared_ident, shared.start, n);
  shared_ident[n] = 0;
  return next;
}

int get_token() { return shared.tok; }
int get_last_token() { return shared.last_tok; }
int get_line_num() { return shared.line_num; }

int k3_token_color(int tok, int last_tok) {
  // true, false and nil are coded as literals and coloured like numbers and strings. Field names
  // after '.' or ':' get 6, other names 7.
  if ((tok >= K3TOK_FUNCTION && tok <= K3TOK_BREAK) || (tok >= K3TOK_NOT && tok <= K3TOK_OR)) return 14;
  switch (tok) {
    case K3TOK_API: return 11;
    case K3TOK_NUMBER:
    case K3TOK_LITERAL:
    case K3TOK_STRING: return 12;
    case K3TOK_COMMENT: return 13;
    case K3TOK_INCLUDE: return 9;
    case K3TOK_NAME: return last_tok == '.' || last_tok == ':' ? 6 : 7;
    default: return 7;
  }
}

int get_token_color() { return k3_token_color(shared.tok, shared.last_tok); }
const char *get_token_ident() { return shared_ident; }

// Free tokens are not counted: closing brackets, separators, end, local, comments, newlines and
// includes.
bool is_free_token(int code) {
  switch (code) {
    case K3TOK_NEWLINE:
    case K3TOK_EOF:
    case K3TOK_COMMENT:
    case K3TOK_END:
    case K3TOK_LOCAL:
    case ')':
    case ']':
    case '}':
    case ',':
    case '.':
    case ':':
    case ';':
    case K3TOK_INCLUDE: return true;
    default: return false;
  }
}

// Example: "x = f(a, b)" counts x, =, f, (, a and b, which is 6; the ',' and ')' are free.
int count_tokens_n(const char *text, size_t length) {
  k3_ensure_keyword_hash_table();
  k3_tokenizer t;
  k3_tokenizer_begin(&t, text, length);
  int count = 0;
  const char *p = text;
  for (;;) {
    p = k3_tokenizer_next(&t, p);
    if (t.tok == K3TOK_EOF) break;
    if (!is_free_token(t.tok)) count++;
  }
  return count;
}

int count_tokens(const char *text) { return text ? count_tokens_n(text, strlen(text)) : 0; }

const char *find_multiline_end(const char *text) {
  // text is taken as lying just after an opening "[["; nesting counts, and null means there is no
  // close.
  return text ? long_bracket_end(text, text + strlen(text), 0) : nullptr;
}
