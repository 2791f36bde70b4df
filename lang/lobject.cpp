#include "lang/lobject.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lang/k3_fixmath.h"
#include "lang/lconsole.h"
#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lmem.h"
#include "lang/lstate.h"
#include "lang/lstring.h"

const TValue luaO_nilobject_ = {NILCONSTANT};

// Size codes of NEWTABLE: "eeeeexxx" stands for (1xxx) * 2^(eeeee - 1).
int luaO_int2fb(unsigned int x) {
  int e = 0;
  if (x < 8) return static_cast<int>(x);
  while (x >= 0x10) {
    x = (x + 1) >> 1;
    e++;
  }
  return ((e + 1) << 3) | (static_cast<int>(x) - 8);
}

int luaO_fb2int(int x) {
  int e = (x >> 3) & 0x1f;
  if (e == 0) return x;
  return ((x & 7) + 8) << (e - 1);
}

int luaO_ceillog2(unsigned int x) {
  static const lu_byte log_2[256] = {
      0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6,
      6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
      7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
      7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  int l = 0;
  x--;
  while (x >= 256) {
    l += 8;
    x >>= 8;
  }
  return l + log_2[x];
}

lua_Number luaO_arith(int op, lua_Number a, lua_Number b) {
  uint32_t ua = static_cast<uint32_t>(a);
  uint32_t ub = static_cast<uint32_t>(b);
  switch (op) {
    case LUA_OPADD: return static_cast<lua_Number>(ua + ub);
    case LUA_OPSUB: return static_cast<lua_Number>(ua - ub);
    case LUA_OPMUL: return k3_fmul(a, b);
    case LUA_OPDIV: return k3_fdiv(a, b);
    case LUA_OPMOD: return k3_fmod(a, b);
    case LUA_OPPOW: return k3_fpow(a, b);
    case LUA_OPBAND: return static_cast<lua_Number>(ua & ub);
    case LUA_OPBOR: return static_cast<lua_Number>(ua | ub);
    case LUA_OPBXOR: return static_cast<lua_Number>(ua ^ ub);
    case LUA_OPSHL: {
      int n = (b >> 16) & 255;  // floor of the count, modulo 256
      return n < 32 ? static_cast<lua_Number>(ua << n) : 0;
    }
    case LUA_OPSHR: return kuvo3_ashr(a, b);
    case LUA_OPLSHR: return kuvo3_lshr(a, b);
    case LUA_OPBNOT: return static_cast<lua_Number>(~ua);
    case LUA_OPIDIV: return static_cast<lua_Number>(static_cast<uint32_t>(k3_fdiv(a, b)) & 0xffff0000u);
    case LUA_OPPEEK: return kuvo3_core_peek_1(a);
    case LUA_OPPEEK2: return kuvo3_core_peek_2(a);
    case LUA_OPPEEK4: return kuvo3_core_peek_4(a);
    case LUA_OPUNM: return static_cast<lua_Number>(0u - ua);
    default: return 0;
  }
}

static bool num_isspace(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }
static bool num_isdigit(int c) { return c >= '0' && c <= '9'; }
static bool num_isxdigit(int c) { return num_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int luaO_hexavalue(int c) {
  if (num_isdigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Hexadecimal (base 16) or binary (base 2) text: "0x" / "0b", an integer
// part kept to its low 16 bits and a fraction left-aligned in 16 bits.
// Returns the position after the number, or null.
static const char *read_based(const char *s, const char *end, int base, uint32_t *out) {
  while (s < end && num_isspace(cast_uchar(*s))) s++;
  if (s < end && (*s == '+' || *s == '-') && s + 1 < end && s[1] == '0') s++;
  if (s >= end || *s != '0') return nullptr;
  s++;
  const char mark = base == 16 ? 'x' : 'b';
  if (s >= end || (*s | 0x20) != mark) return nullptr;
  s++;
  auto digit = [base](int c) -> int {
    if (base == 16) return num_isxdigit(c) ? luaO_hexavalue(c) : -1;
    return (c == '0' || c == '1') ? c - '0' : -1;
  };
  const int bits = base == 16 ? 4 : 1;
  uint32_t ip = 0;
  int ndigits = 0;
  int d;
  while (s < end && (d = digit(cast_uchar(*s))) >= 0) {
    ip = ip * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    s++;
    ndigits++;
  }
  uint32_t frac = 0;
  if (s < end && *s == '.') {
    s++;
    int shift = 16;
    while (s < end && (d = digit(cast_uchar(*s))) >= 0) {
      if (shift > 0) {
        shift -= bits;
        frac |= static_cast<uint32_t>(d) << shift;
      }
      s++;
      ndigits++;
    }
  }
  if (ndigits == 0) return nullptr;
  *out = ((ip & 0xffffu) << 16) + frac;
  return s;
}

int luaO_str2d(const char *s, size_t len, lua_Number *result) {
  if (std::memchr(s, 'n', len) || std::memchr(s, 'N', len)) return 0;
  const char *end = s + len;
  const char *e;
  if (std::memchr(s, 'x', len) || std::memchr(s, 'X', len)) {
    uint32_t v;
    e = read_based(s, end, 16, &v);
    if (e == nullptr) return 0;
    *result = static_cast<lua_Number>(v);
  } else if (std::memchr(s, 'b', len) || std::memchr(s, 'B', len)) {
    uint32_t v;
    e = read_based(s, end, 2, &v);
    if (e == nullptr) return 0;
    *result = static_cast<lua_Number>(v);
  } else {
    // strtod needs a terminated copy; an embedded zero ends it early and
    // so fails the length check below.
    char small[64];
    std::string big;
    const char *text;
    if (len < sizeof(small)) {
      std::memcpy(small, s, len);
      small[len] = '\0';
      text = small;
    } else {
      big.assign(s, len);
      text = big.c_str();
    }
    char *stop;
    double d = std::strtod(text, &stop);
    if (stop == text) return 0;
    e = s + (stop - text);
    d *= 65536.0;
    if (d >= 2147483647.0) *result = 0x7fffffff;
    else if (d <= -2147483648.0) *result = INT32_MIN;
    else *result = static_cast<lua_Number>(d);
  }
  while (e < end && num_isspace(cast_uchar(*e))) e++;
  return e == end;
}

int kuvo3_fixed_to_string(char *buff, lua_Number n) {
  char text[64];
  double x = n / 65536.0;
  std::snprintf(text, sizeof(text), "%0.5f", x);
  if (std::strstr(text, ".9999") || std::strstr(text, ".0000")) std::snprintf(text, sizeof(text), "%0.3f", x);
  else std::snprintf(text, sizeof(text), "%0.4f", x);
  size_t l = std::strlen(text);
  while (l > 0 && text[l - 1] == '0') l--;
  if (l > 1 && text[l - 1] == '.') l--;
  if (l > LUA_NUMBER_TEXT_SIZE - 1) l = LUA_NUMBER_TEXT_SIZE - 1;
  std::memcpy(buff, text, l);
  buff[l] = '\0';
  return static_cast<int>(l);
}

const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
  std::string out;
  for (;;) {
    const char *e = std::strchr(fmt, '%');
    if (e == nullptr) break;
    out.append(fmt, static_cast<size_t>(e - fmt));
    switch (e[1]) {
      case 's': {
        const char *s = va_arg(argp, char *);
        if (s == nullptr) s = "(null)";
        out.append(s);
        break;
      }
      case 'c': out.push_back(static_cast<char>(va_arg(argp, int))); break;
      case 'd':
      case 'f': {
        char buff[LUA_NUMBER_TEXT_SIZE];
        int l = kuvo3_fixed_to_string(buff, static_cast<lua_Number>(va_arg(argp, int)));
        out.append(buff, static_cast<size_t>(l));
        break;
      }
      case 'p': {
        char buff[4 * sizeof(void *) + 8];
        int l = std::snprintf(buff, sizeof(buff), "%p", va_arg(argp, void *));
        out.append(buff, static_cast<size_t>(l));
        break;
      }
      case '%': out.push_back('%'); break;
      default: luaG_runerror(L, "invalid option '%%%c' to 'lua_pushfstring'", e[1]);
    }
    fmt = e + 2;
  }
  out.append(fmt);
  TString *ts = luaS_newlstr(L, out.data(), out.size());
  setsvalue2s(L, L->top, ts);
  incr_top(L);
  return getstr(ts);
}

const char *luaO_pushfstring(lua_State *L, const char *fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char *msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return msg;
}

#define LL(x) (sizeof(x) / sizeof(char) - 1)
#define RETS "..."
#define PRE "[string \""
#define POS "\"]"

void luaO_chunkid(char *out, const char *source, size_t bufflen) {
  size_t l = std::strlen(source);
  if (*source == '=') {
    if (l <= bufflen) {
      std::memcpy(out, source + 1, l);
    } else {
      std::memcpy(out, source + 1, bufflen - 1);
      out[bufflen - 1] = '\0';
    }
  } else if (*source == '@') {
    if (l <= bufflen) {
      std::memcpy(out, source + 1, l);
    } else {
      std::memcpy(out, RETS, LL(RETS));
      out += LL(RETS);
      bufflen -= LL(RETS);
      std::memcpy(out, source + 1 + l - bufflen, bufflen);
    }
  } else {
    const char *nl = std::strchr(source, '\n');
    std::memcpy(out, PRE, LL(PRE));
    out += LL(PRE);
    bufflen -= LL(PRE RETS POS) + 1;
    if (l < bufflen && nl == nullptr) {
      std::memcpy(out, source, l);
      out += l;
    } else {
      if (nl != nullptr) l = static_cast<size_t>(nl - source);
      if (l > bufflen) l = bufflen;
      std::memcpy(out, source, l);
      out += l;
      std::memcpy(out, RETS, LL(RETS));
      out += LL(RETS);
    }
    std::memcpy(out, POS, LL(POS) + 1);
  }
}
