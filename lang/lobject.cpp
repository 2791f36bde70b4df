/*
 * Conversions between text and the 16.16 fixed-point number type, its arithmetic dispatch, the
 * byte codes of table sizes, formatted messages and chunk names. luaO_str2d parses decimal text
 * with strtod and scales it, or reads hexadecimal and binary text bit by bit.
 * kuvo3_fixed_to_string prints a raw value with integer arithmetic only, and luaO_pushvfstring
 * uses it for its number options before interning the message and pushing it on the state's stack.
 * Apart from the constant nil value, the file keeps no shared state.
 */
#include "lang/lobject.h"

#include <cstdint>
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

// The one constant nil that luaO_nilobject names, so a pointer to nil needs no storage of its own.
const TValue luaO_nilobject_ = {NILCONSTANT};

// Size codes of NEWTABLE: "eeeeexxx" stands for (1xxx) * 2^(eeeee - 1).
int luaO_int2fb(unsigned int x) {
  int e = 0;
  if (x < 8) return static_cast<int>(x);
  // Halves x, rounding up, until it fits four bits; e counts the halvings. For x = 100 the steps
  // are 50, 25, 13 with e = 3, giving (4 << 3) | 5 = 37, which luaO_fb2int turns into 13 << 3 =
  // 104, so sizes round up to a codable value.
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
  // Works on x - 1, taking 8 bits at a time and letting the table give the count for the last
  // byte; x = 0 wraps to the largest unsigned value here.
  x--;
  while (x >= 256) {
    l += 8;
    x >>= 8;
  }
  return l + log_2[x];
}

lua_Number luaO_arith(int op, lua_Number a, lua_Number b) {
  // Operands are read as raw 32-bit patterns: addition, subtraction, negation and the bitwise
  // operations act on those bits, fraction bits included, and wrap modulo 2^32.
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
      // b = 3.0 (raw 0x30000) shifts by 3; counts of 32 or more give 0, since a shift that wide is
      // undefined in C++.
      return n < 32 ? static_cast<lua_Number>(ua << n) : 0;
    }
    case LUA_OPSHR: return kuvo3_ashr(a, b);
    case LUA_OPLSHR: return kuvo3_lshr(a, b);
    case LUA_OPBNOT: return static_cast<lua_Number>(~ua);
    // Only the integer bits of the quotient remain; the low 16 fraction bits are cleared.
    case LUA_OPIDIV: return static_cast<lua_Number>(static_cast<uint32_t>(k3_fdiv(a, b)) & 0xffff0000u);
    case LUA_OPPEEK: return kuvo3_core_peek_1(a);
    case LUA_OPPEEK2: return kuvo3_core_peek_2(a);
    case LUA_OPPEEK4: return kuvo3_core_peek_4(a);
    case LUA_OPUNM: return static_cast<lua_Number>(0u - ua);
    default: return 0;
  }
}

// Locale-independent: space and the control characters 0x09-0x0d.
static bool num_isspace(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }
static bool num_isdigit(int c) { return c >= '0' && c <= '9'; }
static bool num_isxdigit(int c) { return num_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int luaO_hexavalue(int c) {
  if (num_isdigit(c)) return c - '0';
  // Only meaningful for a hexadecimal digit; OR-ing 0x20 lowers an upper-case letter, so 'F' and
  // 'f' both give 15.
  return (c | 0x20) - 'a' + 10;
}

// Hexadecimal (base 16) or binary (base 2) text: "0x" / "0b", an integer
// part kept to its low 16 bits and a fraction left-aligned in 16 bits.
// Returns the position after the number, or null.
static const char *read_based(const char *s, const char *end, int base, uint32_t *out) {
  while (s < end && num_isspace(cast_uchar(*s))) s++;
  // A '+' or '-' is passed over only when a '0' follows it; otherwise the next check fails.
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
    // Integer digits accumulate in 32 bits and may wrap; only the low 16 bits reach the result.
    ip = ip * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    s++;
    ndigits++;
  }
  uint32_t frac = 0;
  if (s < end && *s == '.') {
    s++;
    int shift = 16;
    // Each fraction digit fills the next bits below bit 16; digits past those 16 bits are consumed
    // but dropped, so the fraction truncates. For "0x1.8": ip = 1, frac = 8 << 12 = 0x8000, giving
    // raw 0x18000, which is 1.5.
    while (s < end && (d = digit(cast_uchar(*s))) >= 0) {
      if (shift > 0) {
        shift -= bits;
        frac |= static_cast<uint32_t>(d) << shift;
      }
      s++;
      ndigits++;
    }
  }
  // Digits on either side of the point count, so "0x.8" is accepted but a bare "0x" or "0b." is
  // not.
  if (ndigits == 0) return nullptr;
  *out = ((ip & 0xffffu) << 16) + frac;
  return s;
}

int luaO_str2d(const char *s, size_t len, lua_Number *result) {
  // strtod would accept "nan", "inf" and "infinity", which all contain an n; any n rejects the
  // text.
  if (std::memchr(s, 'n', len) || std::memchr(s, 'N', len)) return 0;
  const char *end = s + len;
  const char *e;
  // The base is chosen by an x or b anywhere in the text; read_based then demands it right after
  // the leading 0.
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
    // Scales to 16.16 and saturates: "1.5" gives 98304, "40000" is out of range and stores
    // 0x7fffffff, and the cast drops any part below one raw unit.
    d *= 65536.0;
    if (d >= 2147483647.0) *result = 0x7fffffff;
    else if (d <= -2147483648.0) *result = INT32_MIN;
    else *result = static_cast<lua_Number>(d);
  }
  while (e < end && num_isspace(cast_uchar(*e))) e++;
  // Trailing white space is allowed; any other leftover character means the text is not a number.
  return e == end;
}

// Number text, written from the raw value with integer arithmetic alone. The
// text is that of printing raw / 65536 (a double, exactly) with "%0.5f"; then
// with "%0.3f" when those five fraction digits start with 9999 or 0000, else
// with "%0.4f"; then without trailing zeros and point. A negative value keeps
// its sign even when it rounds to zero ("-0").
//
// d fraction digits of f / 65536 are f * 10^d / 2^16 = f * 5^d / 2^(16 - d):
// the product fits 32 bits and the bits shifted out are the exact remainder,
// so the rounding is exact, ties going to the even digit as the C library
// prints a double in the default rounding mode.
namespace {

template <int D>
inline uint32_t fraction_digits(uint32_t f) {
  // 5^D for D = 3, 4 or 5; with f below 2^16, f * 3125 stays under 2^28, so the product never
  // overflows.
  constexpr uint32_t five = D == 3 ? 125u : D == 4 ? 625u : 3125u;
  constexpr int shift = 16 - D;
  constexpr uint32_t half = 1u << (shift - 1);
  uint32_t t = f * five;
  uint32_t q = t >> shift;
  uint32_t r = t & ((1u << shift) - 1);
  // Round half to even: r above half rounds up, r equal to half rounds up only when q is odd.
  if (r > half || (r == half && (q & 1u) != 0)) q++;
  return q;
}

}  // namespace

int kuvo3_fixed_to_string(char *buff, lua_Number n) {
  // The magnitude is taken in unsigned arithmetic, so INT32_MIN becomes 0x80000000 without
  // overflow.
  uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  uint32_t whole = m >> 16;  // at most 32768
  uint32_t f = m & 0xffff;
  uint32_t q = 0;
  int digits = 0;
  if (f != 0) {
    uint32_t q5 = fraction_digits<5>(f);
    // For raw 0x8000: q5 = 50000, so four digits give 5000, trimmed to "0.5". For raw 0xffff: q5 =
    // 99998, three digits round to 1000, which carries into whole and prints "1".
    if (q5 < 10 || q5 >= 99990) {  // ".0000x", ".9999x" or carried to ".00000"
      q = fraction_digits<3>(f);
      digits = 3;
      if (q == 1000) {
        whole++;
        q = 0;
      }
    } else {
      q = fraction_digits<4>(f);  // below 9999.5: never carries
      digits = 4;
    }
    // When every digit is zero, digits ends at 0 and no point is written.
    while (digits > 0 && q % 10 == 0) {
      q /= 10;
      digits--;
    }
  }
  char *p = buff;
  if (n < 0) *p++ = '-';
  char tmp[12];
  // Digits are built right to left at the end of tmp; the longest text, five whole digits, a point
  // and four fraction digits, fits its 12 bytes.
  char *t = tmp + sizeof(tmp);
  for (int i = 0; i < digits; i++) {
    *--t = static_cast<char>('0' + q % 10);
    q /= 10;
  }
  if (digits > 0) *--t = '.';
  do {
    *--t = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (t < tmp + sizeof(tmp)) *p++ = *t++;
  *p = '\0';
  return static_cast<int>(p - buff);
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
        // Both options read an int and print it as a raw 16.16 number, not as a plain integer.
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
      // A lone '%' at the end of fmt also lands here, with e[1] being the terminating zero.
      default: luaG_runerror(L, "invalid option '%%%c' to 'lua_pushfstring'", e[1]);
    }
    fmt = e + 2;
  }
  out.append(fmt);
  // The message becomes a script string on the stack; the returned pointer is to that string's
  // bytes, not to the local buffer.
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
    // l counts the '=', so copying l bytes from source + 1 takes the text and its terminating
    // zero; a longer source is cut to bufflen - 1 characters.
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
      // A file name too long keeps its tail behind "...": the bufflen bytes copied end with the
      // source's terminating zero.
      std::memcpy(out, RETS, LL(RETS));
      out += LL(RETS);
      bufflen -= LL(RETS);
      std::memcpy(out, source + 1 + l - bufflen, bufflen);
    }
  } else {
    const char *nl = std::strchr(source, '\n');
    std::memcpy(out, PRE, LL(PRE));
    out += LL(PRE);
    // Leaves room for the prefix, "...", the closing quote and bracket, and the zero: with bufflen
    // 60, 60 - 15 = 45 source characters fit.
    bufflen -= LL(PRE RETS POS) + 1;
    if (l < bufflen && nl == nullptr) {
      std::memcpy(out, source, l);
      out += l;
    } else {
      // Only the first line is shown, cut to the room left and followed by "...".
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
