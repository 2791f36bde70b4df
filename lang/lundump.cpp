/*
 * Loads a precompiled chunk from a ZIO stream: it checks the header, then reads the main prototype
 * and, recursively, its nested ones, taking every integer as four little-endian bytes. LoadState
 * carries the stream, a scratch buffer for strings, the chunk name used in messages and the
 * current nesting depth through the whole recursion. Any failure raises a syntax error through
 * luaD_throw, so a partly built chunk is never returned. luaU_undump pushes the closure before
 * loading, so everything allocated afterwards is reachable from the stack.
 */
#include "lang/lundump.h"

#include <cstring>

#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/lmem.h"
#include "lang/lstring.h"

// Every count and size in the input is untrusted: arrays grow only as
// their items actually arrive, so no allocation runs far ahead of the
// bytes read, and nesting is bounded.

namespace {

struct LoadState {
  lua_State *L;
  ZIO *Z;
  Mbuffer *b;
  const char *name;
  // Number of prototypes above the one being loaded; checked against kMaxDepth before any children
  // are read.
  int depth;
};

const int kMaxDepth = 200;   // nested prototypes
const int kFirstBatch = 64;  // items allocated before any has been read

// The message reads "<name>: <why> precompiled chunk", for example "game: truncated precompiled
// chunk".
[[noreturn]] void error(LoadState *S, const char *why) {
  luaO_pushfstring(S->L, "%s: %s precompiled chunk", S->name, why);
  luaD_throw(S->L, LUA_ERRSYNTAX);
}

void LoadBlock(LoadState *S, void *b, size_t size) {
  if (luaZ_read(S->Z, b, size) != 0) error(S, "truncated");
}

int LoadChar(LoadState *S) {
  unsigned char c;
  LoadBlock(S, &c, 1);
  return c;
}

// Bytes 01 02 00 00 give 0x201, least significant byte first.
uint32_t LoadU32(LoadState *S) {
  unsigned char x[4];
  LoadBlock(S, x, 4);
  return static_cast<uint32_t>(x[0]) | static_cast<uint32_t>(x[1]) << 8 | static_cast<uint32_t>(x[2]) << 16 |
         static_cast<uint32_t>(x[3]) << 24;
}

// Reinterprets the bits as signed, so 0xFFFFFFFF becomes -1, which LoadCount rejects.
int LoadInt(LoadState *S) { return static_cast<int32_t>(LoadU32(S)); }

int LoadCount(LoadState *S) {
  int n = LoadInt(S);
  if (n < 0) error(S, "corrupted");
  return n;
}

// Room for item i of an array of n: grows it (new slots cleared by init)
// to at most twice what has been read so far.
template <typename T, typename Init>
void reserve(LoadState *S, T *&v, int &size, int i, int n, Init init) {
  if (i < size) return;
  // For n = 200, i = 0 allocates 64 slots, i = 64 grows to 128, and i = 128 grows to 200 (capped
  // at n).
  int newsize = size == 0 ? kFirstBatch : size * 2;
  if (newsize > n) newsize = n;
  luaM_reallocvector(S->L, v, size, newsize, T);
  for (int j = size; j < newsize; j++) init(v[j]);
  size = newsize;
}

TString *LoadStringKel(LoadState *S) {
  uint32_t size = LoadU32(S);
  // A length of 0 means no string at all; a length of 1 gives the empty string, since the length
  // includes the trailing zero.
  if (size == 0) return nullptr;
  // Read piecewise so that a huge claimed length costs only what arrives.
  size_t have = 0;
  size_t room = 0;
  char *s = nullptr;
  while (have < size) {
    size_t want = size - have;
    if (want > 4096) want = 4096;
    if (have + want > room) {
      // For a length of 10000, room goes 4096, 8192, then 16384, which is capped to 10000.
      room = have + want > 2 * room ? have + want : 2 * room;
      if (room > size) room = size;
      s = luaZ_openspace(S->L, S->b, room);  // keeps the bytes read so far
    }
    LoadBlock(S, s + have, want);
    have += want;
  }
  return luaS_newlstr(S->L, s, size - 1);  // the length counts the trailing zero
}

void LoadFunction(LoadState *S, Proto *f);

void LoadConstants(LoadState *S, Proto *f) {
  lua_State *L = S->L;
  int n = LoadCount(S);
  for (int i = 0; i < n; i++) {
    reserve(S, f->k, f->sizek, i, n, [](TValue &v) { setnilvalue(&v); });
    TValue *o = &f->k[i];
    switch (LoadChar(S)) {
      case LUA_TNIL: setnilvalue(o); break;
      case LUA_TBOOLEAN: setbvalue(o, LoadChar(S) != 0); break;
      // The number is stored as its raw 32-bit value.
      case LUA_TNUMBER: setnvalue(o, LoadInt(S)); break;
      case LUA_TSTRING: {
        TString *ts = LoadStringKel(S);
        if (ts == nullptr) error(S, "corrupted");
        o = &f->k[i];
        setsvalue2n(L, o, ts);
        // The barrier keeps the new string from being missed if the collector has already marked
        // f.
        luaC_objbarrier(L, f, ts);
        break;
      }
      default: error(S, "corrupted");
    }
  }
  n = LoadCount(S);
  if (S->depth >= kMaxDepth) error(S, "corrupted");
  for (int i = 0; i < n; i++) {
    reserve(S, f->p, f->sizep, i, n, [](Proto *&p) { p = nullptr; });
    Proto *np = luaF_newproto(L);
    // Linked into f before loading so the collector reaches it through f while its own contents
    // arrive.
    f->p[i] = np;
    luaC_objbarrier(L, f, np);
    S->depth++;
    LoadFunction(S, np);
    S->depth--;
  }
}

void LoadFunction(LoadState *S, Proto *f) {
  lua_State *L = S->L;
  f->linedefined = LoadInt(S);
  f->lastlinedefined = LoadInt(S);
  f->numparams = cast_byte(LoadChar(S));
  f->is_vararg = cast_byte(LoadChar(S));
  f->maxstacksize = cast_byte(LoadChar(S));
  int n = LoadCount(S);
  for (int i = 0; i < n; i++) {
    reserve(S, f->code, f->sizecode, i, n, [](Instruction &c) { c = 0; });
    f->code[i] = LoadU32(S);
  }
  LoadConstants(S, f);
  n = LoadCount(S);
  if (n > 255) error(S, "corrupted");  // a closure holds at most 255 upvalues
  f->upvalues = luaM_newvector(L, n, Upvaldesc);
  // Names are cleared before the count is recorded and anything can throw, so the collector never
  // sees uninitialized pointers.
  for (int i = 0; i < n; i++) f->upvalues[i].name = nullptr;
  f->sizeupvalues = n;
  for (int i = 0; i < n; i++) {
    f->upvalues[i].instack = cast_byte(LoadChar(S));
    f->upvalues[i].idx = cast_byte(LoadChar(S));
  }
  // Debug information.
  TString *src = LoadStringKel(S);
  f->source = src;
  if (src) luaC_objbarrier(L, f, src);
  n = LoadCount(S);
  for (int i = 0; i < n; i++) {
    reserve(S, f->lineinfo, f->sizelineinfo, i, n, [](int &x) { x = 0; });
    f->lineinfo[i] = LoadInt(S);
  }
  n = LoadCount(S);
  for (int i = 0; i < n; i++) {
    reserve(S, f->locvars, f->sizelocvars, i, n, [](LocVar &v) {
      v.varname = nullptr;
      v.startpc = v.endpc = 0;
    });
    TString *name = LoadStringKel(S);
    f->locvars[i].varname = name;
    if (name) luaC_objbarrier(L, f, name);
    f->locvars[i].startpc = LoadInt(S);
    f->locvars[i].endpc = LoadInt(S);
  }
  n = LoadCount(S);
  // Upvalue names may be fewer than the upvalues, never more.
  if (n > f->sizeupvalues) error(S, "corrupted");
  for (int i = 0; i < n; i++) {
    TString *name = LoadStringKel(S);
    f->upvalues[i].name = name;
    if (name) luaC_objbarrier(L, f, name);
  }
}

void LoadHeader(LoadState *S) {
  lu_byte h[LUAC_HEADERSIZE];
  lu_byte s[LUAC_HEADERSIZE];
  luaU_header(h);
  s[0] = h[0];  // the escape byte has been read
  LoadBlock(S, s + 1, LUAC_HEADERSIZE - 1);
  if (std::memcmp(h, s, LUAC_HEADERSIZE) == 0) return;
  // The first differing region picks the message: signature (4 bytes), version and format (to 6),
  // sizes and number kind (to 12), else the trailing bytes.
  if (std::memcmp(h, s, 4) != 0) error(S, "not a");
  if (std::memcmp(h, s, 6) != 0) error(S, "version mismatch in");
  if (std::memcmp(h, s, 12) != 0) error(S, "incompatible");
  error(S, "corrupted");
}

}  // namespace

void luaU_header(lu_byte *h) {
  std::memcpy(h, LUA_SIGNATURE, 4);
  h[4] = LUAC_VERSION;
  h[5] = LUAC_FORMAT;
  h[6] = 1;   // little endian
  h[7] = 4;   // int
  h[8] = 4;   // size_t
  h[9] = 4;   // instruction
  h[10] = 4;  // number
  h[11] = 1;  // numbers are integral
  std::memcpy(h + 12, "\x19\x93\r\n\x1a\n", 6);
}

Closure *luaU_undump(lua_State *L, ZIO *Z, Mbuffer *buff, const char *name) {
  LoadState S;
  // Names starting with '@' or '=' lose that prefix; one starting with the signature byte is shown
  // as "binary string".
  if (*name == '@' || *name == '=') S.name = name + 1;
  else if (*name == LUA_SIGNATURE[0]) S.name = "binary string";
  else S.name = name;
  S.L = L;
  S.Z = Z;
  S.b = buff;
  S.depth = 0;
  LoadHeader(&S);
  // Pushed with one upvalue before loading so the prototype stays anchored during allocation.
  Closure *cl = luaF_newLclosure(L, 1);
  setclLvalue(L, L->top, cl);
  incr_top(L);
  Proto *p = luaF_newproto(L);
  cl->l.p = p;
  luaC_objbarrier(L, cl, p);
  LoadFunction(&S, p);
  // Replaced by a closure of the right size in the same stack slot when the main function has
  // other than one upvalue.
  if (p->sizeupvalues != 1) {
    cl = luaF_newLclosure(L, p->sizeupvalues);
    cl->l.p = p;
    luaC_objbarrier(L, cl, p);
    setclLvalue(L, L->top - 1, cl);
  }
  return cl;
}
