#include "console/k3_preprocess.h"

#include <cstring>

#include "console/k3_tokenize.h"

namespace {

// One logical line and its string mask: mask[i] is 1 when text[i] belongs to
// a string literal or to the blanks before one, so nothing there is rewritten.
struct pp_line {
  std::string text;
  std::string mask;
};

constexpr size_t npos = std::string::npos;

bool literal_mode = false;

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

void put(pp_line &l, std::string_view s, char m) {
  l.text.append(s);
  l.mask.append(s.size(), m);
}

void put_copy(pp_line &to, const pp_line &from, size_t pos, size_t n) {
  to.text.append(from.text, pos, n);
  to.mask.append(from.mask, pos, n);
}

bool unmasked_at(const pp_line &l, size_t pos, std::string_view pattern) {
  if (pos + pattern.size() > l.text.size()) return false;
  if (l.text.compare(pos, pattern.size(), pattern) != 0) return false;
  for (size_t i = 0; i < pattern.size(); i++)
    if (l.mask[pos + i]) return false;
  return true;
}

size_t find_unmasked(const pp_line &l, std::string_view pattern) {
  size_t pos = 0;
  while ((pos = l.text.find(pattern, pos)) != npos) {
    if (unmasked_at(l, pos, pattern)) return pos;
    pos++;
  }
  return npos;
}

void rebuild_mask(pp_line &l) {
  l.mask.assign(l.text.size(), 0);
  k3_tokenizer t;
  k3_tokenizer_begin(&t, l.text.data(), l.text.size());
  const char *p = l.text.data();
  for (;;) {
    const char *before = p;
    p = k3_tokenizer_next(&t, p);
    if (t.tok == K3TOK_EOF) break;
    if (t.tok == K3TOK_STRING) memset(&l.mask[size_t(before - l.text.data())], 1, size_t(p - before));
  }
}

// Compound assignments in the order they are looked for.
constexpr std::string_view k_compound[] = {
    "+=", "-=", "*=", "/=", "%=", "\\=", "&=", "|=", "^^=", "<<=", ">>>=", ">>=", "^=", "..="};
constexpr int k_compound_count = int(sizeof k_compound / sizeof k_compound[0]);

// First unmasked occurrence of each compound assignment in a line. A
// rewrite changes only the text between the end of its left side and the end
// of its right side, so only patterns whose first occurrence lay there are
// looked for again, and only from there on.
struct compound_finder {
  size_t first[k_compound_count];

  static size_t scan(const pp_line &l, int k, size_t from) {
    const std::string_view pattern = k_compound[k];
    for (size_t p = from; (p = l.text.find(pattern.data(), p, pattern.size())) != npos; p++)
      if (unmasked_at(l, p, pattern)) return p;
    return npos;
  }

  void start(const pp_line &l) {
    for (int k = 0; k < k_compound_count; k++) first[k] = scan(l, k, 0);
  }

  // The first pattern in list order that the line holds, and where.
  bool pick(size_t *pos, int *which) const {
    for (int k = 0; k < k_compound_count; k++) {
      if (first[k] != npos) {
        *pos = first[k];
        *which = k;
        return true;
      }
    }
    return false;
  }

  // Text [from, old_end) was replaced by [from, new_end). Nothing before
  // `from` changed, and no pattern straddles it (the new text starts with a
  // blank). The new text holds only copies of the left side, which lies
  // before `from`, and the unchanged right side.
  void update(const pp_line &l, size_t from, size_t old_end, size_t new_end) {
    for (int k = 0; k < k_compound_count; k++) {
      size_t f = first[k];
      if (f == npos || f + k_compound[k].size() <= from) continue;
      if (f >= old_end) first[k] = f - old_end + new_end;
      else first[k] = scan(l, k, from);
    }
  }
};

// Tokens after which the right side of a compound assignment still expects
// an operand: every unary and binary operator of the dialect.
bool continues_expression(int tok) {
  switch (tok) {
    case '*':
    case '+':
    case '-':
    case '.':
    case '/':
    case '^':
    case '#':
    case '%':
    case ':':
    case '\\':
    case '&':
    case '|':
    case '~':
    case '@':
    case '$':
    case '<':
    case '>':
    case K3TOK_LE:
    case K3TOK_GE:
    case K3TOK_NE:
    case K3TOK_EQ:
    case K3TOK_CONCAT:
    case K3TOK_SHL:
    case K3TOK_SHR:
    case K3TOK_LSHR:
    case K3TOK_XOR:
    case K3TOK_AND:
    case K3TOK_OR:
    case K3TOK_NOT: return true;
    default: return false;
  }
}

bool opens_group(int tok) { return tok == '(' || tok == '[' || tok == '{'; }
bool closes_group(int tok) { return tok == ')' || tok == ']' || tok == '}'; }

// Start of the left side that ends at s, or npos when there is none.
size_t left_side_start(const pp_line &l, size_t s) {
  const std::string &t = l.text;
  if (is_space_or_tab(t[s])) return s;  // nothing but blanks before the operator
  long i = long(s);
  while (i >= 0) {
    unsigned char c = t[size_t(i)];
    if (l.mask[size_t(i)]) break;
    if (k3_is_name_char(c) || c == '.') {
      i--;
      continue;
    }
    if (c == ']') {
      long j = i;
      int depth = 0;
      for (; j >= 0; j--) {
        if (l.mask[size_t(j)]) continue;
        if (t[size_t(j)] == ']') depth++;
        else if (t[size_t(j)] == '[' && --depth == 0) break;
      }
      if (j < 0) break;
      i = j - 1;
      continue;
    }
    break;
  }
  for (size_t k = size_t(i + 1); k <= s; k++)
    if (!l.mask[k] && k3_is_name_start((unsigned char)t[k])) return k;
  return l.mask[s] ? npos : s;
}

// End (exclusive) of the right side that starts at pos.
size_t right_side_end(const pp_line &l, size_t pos) {
  const char *base = l.text.data();
  const size_t n = l.text.size();
  k3_tokenizer t;
  k3_tokenizer_begin(&t, base, n);
  t.tok = K3TOK_COMPOUND;  // a '-' right after the operator signs a number
  const char *p = base + pos;
  size_t prev_end = pos;
  bool expect_operand = true;
  for (;;) {
    p = k3_tokenizer_next(&t, p);
    int tok = t.tok;
    if (tok == K3TOK_EOF) return n;
    if (tok == K3TOK_NEWLINE) return size_t(t.start - base);
    if (tok == K3TOK_COMMENT) continue;
    if (opens_group(tok)) {
      int depth = 1;
      while (depth > 0) {
        p = k3_tokenizer_next(&t, p);
        if (t.tok == K3TOK_EOF) return n;
        if (opens_group(t.tok)) depth++;
        else if (closes_group(t.tok)) depth--;
      }
      prev_end = size_t(p - base);
      expect_operand = false;
      continue;
    }
    if (tok == ')') {
      // Keeps a ')' written right after the operand inside the right side.
      return prev_end + 1 < n ? prev_end + 1 : n;
    }
    if (continues_expression(tok)) {
      expect_operand = true;
    } else {
      if (!expect_operand) return prev_end;
      expect_operand = false;
    }
    prev_end = size_t(p - base);
  }
}

enum rewrite_outcome { REWRITTEN, NOT_REWRITTEN, TOO_LONG };

// Rewrites the compound assignment at b as "left = left op (right) rest".
// The text from the end of the left side to the end of the right side is
// replaced; *from, *old_end and *new_end tell where.
rewrite_outcome rewrite_compound(pp_line &l, size_t b, std::string_view pattern, pp_line &middle, size_t *from,
                                 size_t *old_end, size_t *new_end) {
  if (b == 0) return NOT_REWRITTEN;
  const size_t n = l.text.size();
  size_t s = b - 1;
  while (s > 0 && is_space_or_tab(l.text[s])) s--;
  size_t ls = left_side_start(l, s);
  if (ls == npos) return NOT_REWRITTEN;
  std::string_view op = pattern.substr(0, pattern.size() - 1);
  size_t right = b + pattern.size();
  size_t re = right_side_end(l, right);
  size_t left_len = s + 1 - ls;
  // Copying a line break would move every later line.
  if (memchr(l.text.data() + ls, '\n', left_len)) return NOT_REWRITTEN;
  middle.text.clear();
  middle.mask.clear();
  put(middle, " = ", 0);
  put_copy(middle, l, ls, left_len);
  put(middle, " ", 0);
  put(middle, op, 0);
  put(middle, " (", 0);
  put_copy(middle, l, right, re - right);
  put(middle, ")", 0);
  // The blank before the rest belongs to a string that the rest starts with.
  put(middle, " ", re < n ? l.mask[re] : 0);
  if (n - (re - s - 1) + middle.text.size() > K3_PREPROCESS_LINE_MAX) return TOO_LONG;
  l.text.replace(s + 1, re - s - 1, middle.text);
  l.mask.replace(s + 1, re - s - 1, middle.mask);
  *from = s + 1;
  *old_end = re;
  *new_end = s + 1 + middle.text.size();
  return REWRITTEN;
}

// "if(c) stmt" / "while(c) stmt" on one line become full statements. Any
// unmasked `word` in the line, even inside a longer name, means the line is
// written out already.
void rewrite_one_line_form(pp_line &l, std::string_view keyword, std::string_view word) {
  const std::string &t = l.text;
  const size_t n = t.size();
  std::string with_paren = std::string(keyword) + "(";
  std::string with_space = std::string(keyword) + " ";
  size_t i = find_unmasked(l, with_paren);
  if (i == npos) i = find_unmasked(l, with_space);
  if (i == npos) return;
  if (find_unmasked(l, word) != npos) return;
  if (i > 0 && !is_space_or_tab(t[i - 1])) return;
  size_t j = i + keyword.size();
  while (j < n && is_space_or_tab(t[j])) j++;
  if (j >= n || t[j] != '(' || l.mask[j]) return;
  int depth = 0;
  size_t k = j;
  for (; k < n; k++) {
    if (l.mask[k]) continue;
    if (t[k] == '(') depth++;
    else if (t[k] == ')' && --depth == 0) break;
  }
  if (k >= n) return;
  size_t m = k + 1;
  while (m < n && is_space_or_tab(t[m])) m++;
  if (m >= n || !k3_is_name_start((unsigned char)t[m])) return;
  size_t w = m;
  while (w < n && k3_is_name_char((unsigned char)t[w])) w++;
  std::string_view next(t.data() + m, w - m);
  if (next == "and" || next == "or") return;
  std::string r;
  r.reserve(n + word.size() + 7);
  r.append(t, 0, k + 1);
  r.append(" ");
  r.append(word);
  r.append(" ");
  r.append(t, k + 1, npos);
  r.append(" end ");
  l.text = std::move(r);
  rebuild_mask(l);
}

struct preprocessor {
  std::string_view src;
  k3_tokenizer tok;
  const char *pos;
  int line_number = 1;  // source line where the current logical line starts
  pp_line middle;       // scratch for the text a rewrite puts in

  // Reads one logical line; returns false at the end of the source.
  bool read_line(pp_line &l, int *newlines, int *inner_newlines) {
    l.text.clear();
    l.mask.clear();
    *newlines = 0;
    *inner_newlines = 0;
    int tokens = 0;
    for (;;) {
      const char *before = pos;
      pos = k3_tokenizer_next(&tok, pos);
      if (tok.tok == K3TOK_EOF) return tokens > 0 || *newlines > 0;
      if (tok.tok == K3TOK_NEWLINE) {
        ++*newlines;
        return true;
      }
      std::string_view piece(before, size_t(pos - before));
      if (tok.tok == K3TOK_COMMENT) {
        for (char c : piece)
          if (c == '\n') ++*newlines;
      } else if (tok.tok == '!') {
        // The blanks before it go, but "return !.x" must not become one word.
        if (!l.text.empty() && k3_is_name_char((unsigned char)l.text.back())) put(l, " ", 0);
        put(l, "self", 0);
      } else {
        put(l, piece, tok.tok == K3TOK_STRING ? 1 : 0);
        if (tok.tok == K3TOK_STRING)
          for (char c : piece)
            if (c == '\n') ++*inner_newlines;
      }
      tokens++;
    }
  }

  // Returns false when the line passes the size cap.
  bool rewrite_line(pp_line &l) {
    if (l.text.size() > K3_PREPROCESS_LINE_MAX) return false;
    // A leading '?' prints the rest of the line.
    size_t i = 0;
    while (i < l.text.size() && is_space_or_tab(l.text[i])) i++;
    if (i < l.text.size() && l.text[i] == '?') {
      l.text.replace(i, 1, "print(");
      l.mask.replace(i, 1, 6, 0);
      put(l, ")", 0);
    }

    // "!=" never takes part in a compound assignment, so every one of them
    // can be turned at once, before any left side is copied.
    for (size_t p = 0; (p = l.text.find("!=", p)) != npos; p++)
      if (!l.mask[p] && !l.mask[p + 1]) l.text[p] = '~';

    // Each rewrite removes one operator and adds the ones its left side
    // holds; only a left side that holds operators itself (invalid code)
    // makes more work than the line started with.
    size_t budget = 256;
    for (size_t p = 0; (p = l.text.find('=', p)) != npos; p++)
      if (!l.mask[p]) budget++;
    compound_finder finder;
    finder.start(l);
    size_t b, from, old_end, new_end;
    int which;
    while (finder.pick(&b, &which)) {
      if (budget-- == 0) return false;
      rewrite_outcome r = rewrite_compound(l, b, k_compound[which], middle, &from, &old_end, &new_end);
      if (r == TOO_LONG) return false;
      if (r == NOT_REWRITTEN) break;
      if (literal_mode) {
        rebuild_mask(l);
        finder.start(l);
      } else {
        finder.update(l, from, old_end, new_end);
      }
    }

    rewrite_one_line_form(l, "if", "then");
    rewrite_one_line_form(l, "while", "do");
    return l.text.size() <= K3_PREPROCESS_LINE_MAX;
  }
};

}  // namespace

k3_preprocess_result kuvo3_preprocess_text(std::string_view source, std::string &out, size_t max_out) {
  k3_ensure_keyword_hash_table();
  preprocessor pp;
  pp.src = source;
  k3_tokenizer_begin(&pp.tok, source.data(), source.size());
  pp.pos = source.data();
  const size_t start = out.size();
  pp_line line;
  int newlines = 0, inner_newlines = 0;
  while (pp.read_line(line, &newlines, &inner_newlines)) {
    if (!pp.rewrite_line(line)) {
      out.resize(start);
      return {K3_PREPROCESS_LINE_TOO_LONG, pp.line_number};
    }
    if (out.size() - start + line.text.size() + size_t(newlines) > max_out) {
      out.resize(start);
      return {K3_PREPROCESS_OUTPUT_FULL, pp.line_number};
    }
    out.append(line.text);
    out.append(size_t(newlines), '\n');
    pp.line_number += newlines + inner_newlines;
  }
  return {K3_PREPROCESS_OK, 0};
}

int kuvo3_preprocess(const char *source, char *out, size_t out_size, int *error_line) {
  if (error_line) *error_line = 0;
  if (!out || out_size == 0) return K3_PREPROCESS_OUTPUT_FULL;
  size_t used = strnlen(out, out_size);
  if (used >= out_size) return K3_PREPROCESS_OUTPUT_FULL;
  std::string text;
  k3_preprocess_result r =
      kuvo3_preprocess_text(source ? std::string_view(source) : std::string_view(), text, out_size - 1 - used);
  if (r.status != K3_PREPROCESS_OK) {
    if (error_line) *error_line = r.line;
    return r.status;
  }
  memcpy(out + used, text.data(), text.size());
  out[used + text.size()] = 0;
  return K3_PREPROCESS_OK;
}

void k3_preprocess_set_literal(bool on) { literal_mode = on; }

const char *pstrstr(const char *text, const char *pattern, const char *mask) {
  if (!text || !pattern || !mask) return nullptr;
  const size_t n = strlen(pattern);
  for (const char *p = text;; p++) {
    if (strncmp(p, pattern, n) == 0) {
      size_t i = 0;
      while (i < n && !mask[p - text + i]) i++;
      if (i == n) return p;
    }
    if (!*p) return nullptr;
  }
}

const char *kuvo3_preprocess_message(int status) {
  switch (status) {
    case K3_PREPROCESS_OK: return "ok";
    case K3_PREPROCESS_OUTPUT_FULL: return "program too large after preprocessing";
    case K3_PREPROCESS_LINE_TOO_LONG: return "line too long after preprocessing";
    default: return "preprocessing failed";
  }
}
