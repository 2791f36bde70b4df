// Lexer: turns script text into tokens for the parser.
#include "lang/llex.h"

#include <clocale>
#include <cstring>

#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/lparser.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"

namespace {

// Indexed by token code minus FIRST_RESERVED; the first NUM_RESERVED entries are the reserved
// words luaX_init interns, in the order of the RESERVED enum.
const char *const luaX_tokens[] = {"and",      "break",  "do",   "else", "elseif", "end",   "false",    "for",
                                   "function", "goto",   "if",   "in",   "local",  "nil",   "not",      "or",
                                   "repeat",   "return", "then", "true", "until",  "while", "..",       "...",
                                   "==",       ">=",     "<=",   "~=",   "::",     "<eof>", "<number>", "<name>",
                                   "<string>", "<<",     ">>",   ">>>",  "^^",     "@@"};

// Keeps the table and the enum the same length: TK_PEEK2 is 294, so 294 - 257 + 1 = 38 entries.
static_assert(sizeof(luaX_tokens) / sizeof(luaX_tokens[0]) == TK_PEEK2 - FIRST_RESERVED + 1);

// Character classes of the number text (plain ASCII), kept apart from the
// wider set of bytes a name may hold.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_xdigit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }
inline bool is_newline(int c) { return c == '\n' || c == '\r'; }

// Name bytes: letters, '_', digits (not first), and the console's own
// characters 0x1e, 0x1f and 0x80-0xff.
inline bool is_name_start(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == 0x1e || c == 0x1f ||
         (c >= 0x80 && c <= 0xff);
}
inline bool is_name_byte(int c) { return is_name_start(c) || is_digit(c); }

// Only for bytes that are already hexadecimal digits; OR-ing 0x20 lowercases a letter, so 'B'
// gives 'b' - 'a' + 10 = 11.
inline int hexvalue(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

inline void next_char(lua_lexstate *ls) { ls->current = zgetc(ls->z); }

[[noreturn]] void lexerror(lua_lexstate *ls, const char *msg, int token);

// Doubles the buffer when the next byte would not fit (32 becomes 64), refusing past MAX_INT / 2
// so the doubled size still fits an int; luaX_setinput gives the buffer a nonzero size first,
// which the doubling needs.
void save(lua_lexstate *ls, int c) {
  Mbuffer *b = ls->buff;
  if (luaZ_bufflen(b) + 1 > luaZ_sizebuffer(b)) {
    if (luaZ_sizebuffer(b) >= MAX_INT / 2) lexerror(ls, "lexical element too long", 0);
    size_t newsize = luaZ_sizebuffer(b) * 2;
    luaZ_resizebuffer(ls->L, b, newsize);
  }
  b->buffer[luaZ_bufflen(b)++] = static_cast<char>(c);
}

inline void save_and_next(lua_lexstate *ls) {
  save(ls, ls->current);
  next_char(ls);
}

// Names, strings and numerals are shown by the text read so far; the saved '\0' ends that text for
// the format.
const char *txt_token(lua_lexstate *ls, int token) {
  switch (token) {
    case TK_NAME:
    case TK_STRING:
    case TK_NUMBER: save(ls, '\0'); return luaO_pushfstring(ls->L, "'%s'", luaZ_buffer(ls->buff));
    default: return luaX_token2str(ls, token);
  }
}

// Builds "chunk:line: msg" and, with a token, adds "near" and that token; it does not return.
[[noreturn]] void lexerror(lua_lexstate *ls, const char *msg, int token) {
  char buff[LUA_IDSIZE];
  luaO_chunkid(buff, getstr(ls->source), LUA_IDSIZE);
  msg = luaO_pushfstring(ls->L, "%s:%d: %s", buff, kuvo3_whole(ls->linenumber), msg);
  if (token) luaO_pushfstring(ls->L, "%s near %s", msg, txt_token(ls, token));
  luaD_throw(ls->L, LUA_ERRSYNTAX);
}

// Skips one line break; a pair of different break bytes counts once.
void inclinenumber(lua_lexstate *ls) {
  // "\r\n" or "\n\r" counts as one line, while "\n\n" counts two because the second byte equals
  // the first.
  int old = ls->current;
  next_char(ls);
  if (is_newline(ls->current) && ls->current != old) next_char(ls);
  if (++ls->linenumber >= MAX_INT) lexerror(ls, "chunk has too many lines", 0);
}

bool check_next(lua_lexstate *ls, const char *set) {
  // '\0' is ruled out because strchr would match the set's own terminator.
  if (ls->current == EOZ || ls->current == '\0' || !std::strchr(set, ls->current)) return false;
  save_and_next(ls);
  return true;
}

// Replaces every '.' of the numeral's text with the given decimal point.
void buffreplace(lua_lexstate *ls, char from, char to) {
  // Walks backwards over the whole buffer, the numeral's saved '\0' included.
  size_t n = luaZ_bufflen(ls->buff);
  char *p = luaZ_buffer(ls->buff);
  while (n--)
    if (p[n] == from) p[n] = to;
}

// Retries the numeral with the locale's decimal point, which later numerals keep using; on a
// second failure the '.' is put back so the message shows the text as written.
void trydecpoint(lua_lexstate *ls, SemInfo *seminfo) {
  char old = ls->decpoint;
  const struct lconv *cv = std::localeconv();
  ls->decpoint = (cv && cv->decimal_point && cv->decimal_point[0]) ? cv->decimal_point[0] : '.';
  buffreplace(ls, old, ls->decpoint);
  // The length leaves out the '\0' saved by read_numeral.
  if (!luaO_str2d(luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff) - 1, &seminfo->r)) {
    buffreplace(ls, ls->decpoint, '.');
    lexerror(ls, "malformed number", TK_NUMBER);
  }
}

// A numeral: digits, '.', hexadecimal digits (so 0b... reads whole) and an
// exponent with its sign; the number reader decides whether it is valid.
void read_numeral(lua_lexstate *ls, SemInfo *seminfo) {
  // Hexadecimal numerals take 'p' exponents, since 'e' is a hex digit: "0x1e" is one value, while
  // "3e-2" saves 3, e, -, 2. Text such as "1.2.3" is read whole and then rejected by the
  // conversion.
  const char *expo = "Ee";
  int first = ls->current;
  save_and_next(ls);
  if (first == '0' && check_next(ls, "Xx")) expo = "Pp";
  for (;;) {
    if (check_next(ls, expo)) check_next(ls, "+-");
    if (is_xdigit(ls->current) || ls->current == '.') save_and_next(ls);
    else break;
  }
  save(ls, '\0');
  buffreplace(ls, '.', ls->decpoint);
  if (!luaO_str2d(luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff) - 1, &seminfo->r)) trydecpoint(ls, seminfo);
}

// After '[': the count of '=' when a long bracket follows, else -count-1.
int skip_sep(lua_lexstate *ls) {
  // Called on '[' or ']' and compares the byte after the '=' run with that first byte: "[==["
  // gives 2, "[" followed by anything else gives -1, "[=x" gives -2. The bytes read stay in the
  // buffer.
  int count = 0;
  int s = ls->current;
  save_and_next(ls);
  while (ls->current == '=') {
    save_and_next(ls);
    count++;
  }
  return (ls->current == s) ? count : (-count) - 1;
}

// The buffer holds the opening and closing brackets, so the text starts at 2 + sep; for "[=[ab]=]"
// (length 8, sep 1) that is offset 3 and length 8 - 6 = 2.
void read_long_string(lua_lexstate *ls, SemInfo *seminfo, int sep) {
  save_and_next(ls);  // second '['
  // A line break right after the opening bracket is skipped and not saved.
  if (is_newline(ls->current)) inclinenumber(ls);
  for (;;) {
    switch (ls->current) {
      case EOZ: lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS);
      case ']':
        // A ']' with the wrong '=' count stays in the text; if skip_sep stopped on another ']',
        // the next pass rechecks it.
        if (skip_sep(ls) == sep) {
          save_and_next(ls);  // second ']'
          if (seminfo)
            seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + (2 + sep), luaZ_bufflen(ls->buff) - 2 * (2 + sep));
          return;
        }
        break;
      case '\n':
      case '\r':
        // Every line break is stored as one '\n', and "\r\n" as a single one.
        save(ls, '\n');
        inclinenumber(ls);
        // A long comment keeps no text, so the buffer is emptied at each line to keep it from
        // growing.
        if (!seminfo) luaZ_resetbuffer(ls->buff);  // comments need no text
        break;
      default:
        if (seminfo) save_and_next(ls);
        else next_char(ls);
    }
  }
}

// Error in an escape: shows the backslash and what was read of it.
[[noreturn]] void escerror(lua_lexstate *ls, const int *c, int n, const char *msg) {
  // The text of the string so far is dropped so the message shows just the bad escape.
  luaZ_resetbuffer(ls->buff);
  save(ls, '\\');
  for (int i = 0; i < n && c[i] != EOZ; i++) save(ls, c[i]);
  lexerror(ls, msg, TK_STRING);
}

// Exactly two hex digits: "\x4A" gives 4 * 16 + 10 = 74; current is left on the last digit for
// read_string to step past.
int readhexaesc(lua_lexstate *ls) {
  int c[3];
  int r = 0;
  c[0] = 'x';
  for (int i = 1; i < 3; i++) {
    next_char(ls);
    c[i] = ls->current;
    if (!is_xdigit(c[i])) escerror(ls, c, i + 1, "hexadecimal digit expected");
    r = (r << 4) + hexvalue(c[i]);
  }
  return r;
}

// Up to three digits, all consumed: "\065" gives 65, "\1234" gives 123 followed by a plain '4',
// "\256" fails.
int readdecesc(lua_lexstate *ls) {
  int c[3];
  int r = 0;
  int i;
  for (i = 0; i < 3 && is_digit(ls->current); i++) {
    c[i] = ls->current;
    r = 10 * r + c[i] - '0';
    next_char(ls);
  }
  if (r > 255) escerror(ls, c, i, "decimal escape too large");
  return r;
}

void read_string(lua_lexstate *ls, int del, SemInfo *seminfo) {
  // The buffer keeps both delimiters, so the value starts at offset 1 and is two bytes shorter.
  save_and_next(ls);  // the delimiter stays for error messages
  while (ls->current != del) {
    switch (ls->current) {
      case EOZ: lexerror(ls, "unfinished string", TK_EOS);
      case '\n':
      case '\r': lexerror(ls, "unfinished string", TK_STRING);
      case '\\': {
        int c;
        next_char(ls);
        switch (ls->current) {
          case 'a': c = '\a'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          case 'v': c = '\v'; break;
          case 'x': c = readhexaesc(ls); break;
          case '\\':
          case '"':
          case '\'': c = ls->current; break;
          // An escaped line break stands for one '\n' and counts a line.
          case '\n':
          case '\r':
            inclinenumber(ls);
            save(ls, '\n');
            continue;
          // Leaves current at EOZ so the outer loop reports the unfinished string.
          case EOZ: continue;  // the loop reports the unfinished string
          // "\z" drops the following whitespace, line breaks included, while still counting lines.
          case 'z':
            next_char(ls);
            while (is_space(ls->current)) {
              if (is_newline(ls->current)) inclinenumber(ls);
              else next_char(ls);
            }
            continue;
          default: {
            if (!is_digit(ls->current)) escerror(ls, &ls->current, 1, "invalid escape sequence");
            // readdecesc has already consumed its digits, hence continue rather than the shared
            // next_char.
            save(ls, readdecesc(ls));
            continue;
          }
        }
        // The simple escapes leave current on the escape byte, so one step passes it before the
        // value is saved.
        next_char(ls);
        save(ls, c);
        break;
      }
      default: save_and_next(ls);
    }
  }
  save_and_next(ls);  // closing delimiter
  seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 1, luaZ_bufflen(ls->buff) - 2);
}

// Skips whitespace and comments until a token; single-byte tokens come back as their byte, others
// as codes from FIRST_RESERVED, with strings, names and numerals given in seminfo.
int llex(lua_lexstate *ls, SemInfo *seminfo) {
  luaZ_resetbuffer(ls->buff);
  for (;;) {
    switch (ls->current) {
      case '\n':
      case '\r': inclinenumber(ls); break;
      case ' ':
      case '\f':
      case '\t':
      case '\v': next_char(ls); break;
      case '-': {
        next_char(ls);
        if (ls->current != '-') return '-';
        next_char(ls);
        if (ls->current == '[') {
          // "--[==[" opens a long comment; with a negative count, such as "--[x", the rest of the
          // line is a short comment.
          int sep = skip_sep(ls);
          luaZ_resetbuffer(ls->buff);
          if (sep >= 0) {
            read_long_string(ls, nullptr, sep);
            luaZ_resetbuffer(ls->buff);
            break;
          }
        }
        while (!is_newline(ls->current) && ls->current != EOZ) next_char(ls);
        break;
      }
      case '[': {
        int sep = skip_sep(ls);
        if (sep >= 0) {
          read_long_string(ls, seminfo, sep);
          return TK_STRING;
        }
        // "[=" without a second bracket (count -2 or lower) is an error; the lexerror call does
        // not return, so the next case is never reached from here.
        if (sep == -1) return '[';
        lexerror(ls, "invalid long string delimiter", TK_STRING);
      }
      case '=':
        next_char(ls);
        if (ls->current != '=') return '=';
        next_char(ls);
        return TK_EQ;
      case '<':
        next_char(ls);
        if (ls->current == '=') {
          next_char(ls);
          return TK_LE;
        }
        // The dialect's operators take the longest match: ">>>" before ">>", then "<<", "^^" and
        // "@@"; a single '~', '^' or '@' comes back as its byte.
        if (ls->current == '<') {
          next_char(ls);
          return TK_SHL;
        }
        return '<';
      case '>':
        next_char(ls);
        if (ls->current == '=') {
          next_char(ls);
          return TK_GE;
        }
        if (ls->current == '>') {
          next_char(ls);
          if (ls->current == '>') {
            next_char(ls);
            return TK_LSHR;
          }
          return TK_SHR;
        }
        return '>';
      case '~':
        next_char(ls);
        if (ls->current != '=') return '~';
        next_char(ls);
        return TK_NE;
      case ':':
        next_char(ls);
        if (ls->current != ':') return ':';
        next_char(ls);
        return TK_DBCOLON;
      case '^':
        next_char(ls);
        if (ls->current != '^') return '^';
        next_char(ls);
        return TK_BXOR;
      case '@':
        next_char(ls);
        if (ls->current != '@') return '@';
        next_char(ls);
        return TK_PEEK2;
      case '"':
      case '\'': read_string(ls, ls->current, seminfo); return TK_STRING;
      case '.':
        // The dot is saved first so that a numeral such as ".5" keeps it in its text.
        save_and_next(ls);
        if (check_next(ls, ".")) {
          if (check_next(ls, ".")) return TK_DOTS;
          return TK_CONCAT;
        }
        if (!is_digit(ls->current)) return '.';
        read_numeral(ls, seminfo);
        return TK_NUMBER;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': read_numeral(ls, seminfo); return TK_NUMBER;
      case EOZ: return TK_EOS;
      default: {
        if (is_name_start(ls->current)) {
          do {
            save_and_next(ls);
          } while (is_name_byte(ls->current));
          TString *ts = luaX_newstring(ls, luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff));
          seminfo->ts = ts;
          // luaX_init set extra to the word's index + 1, so "while" (index 21, extra 22) gives 22
          // - 1 + 257 = 278, TK_WHILE.
          if (isreserved(ts)) return ts->extra - 1 + FIRST_RESERVED;
          return TK_NAME;
        }
        // Any other byte, control bytes included, is a token of its own code.
        int c = ls->current;
        next_char(ls);
        return c;
      }
    }
  }
}

}  // namespace

// Fixes each reserved word so the collector keeps it, and records index + 1 in extra so that 0
// means an ordinary name.
void luaX_init(lua_State *L) {
  for (int i = 0; i < NUM_RESERVED; i++) {
    TString *ts = luaS_new(L, luaX_tokens[i]);
    luaS_fix(ts);
    ts->extra = cast_byte(i + 1);
  }
}

const char *luaX_token2str(lua_lexstate *ls, int token) {
  if (token < FIRST_RESERVED) return luaO_pushfstring(ls->L, "'%c'", token);
  const char *s = luaX_tokens[token - FIRST_RESERVED];
  // Class tokens from TK_EOS to TK_STRING, such as "<eof>", are shown without quotes.
  if (token >= TK_EOS && token <= TK_STRING) return s;
  return luaO_pushfstring(ls->L, "'%s'", s);
}

[[noreturn]] void luaX_syntaxerror(lua_lexstate *ls, const char *msg) { lexerror(ls, msg, ls->t.token); }

// Enters each string in the constant table of the function being compiled, so it stays reachable
// while compiling; ls->fs must be set. The string sits on the stack until then, as the
// luaC_checkGC step could otherwise free it.
TString *luaX_newstring(lua_lexstate *ls, const char *str, size_t l) {
  lua_State *L = ls->L;
  TString *ts = luaS_newlstr(L, str, l);
  setsvalue2s(L, L->top++, ts);  // keeps it alive until the constant table holds it
  TValue *o = luaH_set(L, ls->fs->h, L->top - 1);
  // A new key gets the value true just to mark its presence.
  if (ttisnil(o)) {
    setbvalue(o, 1);
    luaC_checkGC(L);
  } else {
    // the key already stored (a long string may be another object)
    ts = rawtsvalue(&reinterpret_cast<Node *>(o)->i_key.tvk);
  }
  L->top--;
  return ts;
}

// The buffer gets its first nonzero size here, which save's doubling needs; lookahead TK_EOS means
// no token is pending.
void luaX_setinput(lua_State *L, lua_lexstate *ls, ZIO *z, TString *source, int firstchar) {
  ls->decpoint = '.';
  ls->L = L;
  ls->current = firstchar;
  ls->lookahead.token = TK_EOS;
  ls->z = z;
  ls->fs = nullptr;
  ls->linenumber = 1;
  ls->lastline = 1;
  ls->source = source;
  ls->envn = luaS_new(L, "_ENV");
  luaS_fix(ls->envn);
  luaZ_resizebuffer(ls->L, ls->buff, LUA_MINBUFFER);
}

void luaX_next(lua_lexstate *ls) {
  // Keeps the line where the last token ended before the next one is read.
  ls->lastline = ls->linenumber;
  if (ls->lookahead.token != TK_EOS) {
    ls->t = ls->lookahead;
    ls->lookahead.token = TK_EOS;
  } else {
    ls->t.token = llex(ls, &ls->t.seminfo);
  }
}

int luaX_lookahead(lua_lexstate *ls) {
  // Meant for when no token is pending, since a second call would replace the stored one.
  ls->lookahead.token = llex(ls, &ls->lookahead.seminfo);
  return ls->lookahead.token;
}
