/*
 * Serializes a tree of function prototypes into a byte stream through a writer supplied by the
 * caller: a header, then each function's code, constants, nested prototypes, upvalue descriptors
 * and, unless stripped, debug information. All output passes through DumpBlock, which stops
 * writing after the first nonzero writer status and keeps that status as the result of luaU_dump.
 * Integers go out as four little-endian bytes whatever the host's byte order.
 */
#include <cstring>

#include "lang/lobject.h"
#include "lang/lstate.h"
#include "lang/lundump.h"

namespace {

struct DumpState {
  lua_State *L;
  lua_Writer writer;
  void *data;
  int strip;
  // First nonzero value returned by the writer; 0 while all writes succeed.
  int status;
};

void DumpBlock(const void *b, size_t size, DumpState *D) {
  // Zero-size blocks never reach the writer, and after a failure every later write is skipped.
  if (D->status == 0 && size > 0) D->status = (*D->writer)(D->L, b, size, D->data);
}

void DumpChar(int y, DumpState *D) {
  unsigned char x = static_cast<unsigned char>(y);
  DumpBlock(&x, 1, D);
}

void DumpU32(uint32_t v, DumpState *D) {
  // 0x01020304 is written as the bytes 04 03 02 01.
  unsigned char x[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  DumpBlock(x, 4, D);
}

// A negative int is written as its unsigned 32-bit form.
void DumpInt(int v, DumpState *D) { DumpU32(static_cast<uint32_t>(v), D); }

void DumpString(const TString *s, DumpState *D) {
  if (s == nullptr) {
    DumpU32(0, D);
    return;
  }
  // A null string is written as size 0, so a real string's size, which counts the terminator, is
  // never 0.
  size_t size = s->len + 1;  // counts the trailing zero
  DumpU32(static_cast<uint32_t>(size), D);
  DumpBlock(getstr_c(s), size, D);
}

void DumpFunction(const Proto *f, DumpState *D);

void DumpConstants(const Proto *f, DumpState *D) {
  DumpInt(f->sizek, D);
  for (int i = 0; i < f->sizek; i++) {
    const TValue *o = &f->k[i];
    DumpChar(ttypenv(o), D);
    switch (ttypenv(o)) {
      case LUA_TBOOLEAN: DumpChar(bvalue(o), D); break;
      // Numbers are written through DumpInt as a 32-bit int.
      case LUA_TNUMBER: DumpInt(nvalue(o), D); break;
      case LUA_TSTRING: DumpString(rawtsvalue(o), D); break;
      // Other types carry only their type tag.
      default: break;
    }
  }
  DumpInt(f->sizep, D);
  // Nested prototypes follow the constants and are written recursively in full.
  for (int i = 0; i < f->sizep; i++) DumpFunction(f->p[i], D);
}

void DumpFunction(const Proto *f, DumpState *D) {
  DumpInt(f->linedefined, D);
  DumpInt(f->lastlinedefined, D);
  DumpChar(f->numparams, D);
  DumpChar(f->is_vararg, D);
  DumpChar(f->maxstacksize, D);
  DumpInt(f->sizecode, D);
  for (int i = 0; i < f->sizecode; i++) DumpU32(f->code[i], D);
  DumpConstants(f, D);
  DumpInt(f->sizeupvalues, D);
  for (int i = 0; i < f->sizeupvalues; i++) {
    DumpChar(f->upvalues[i].instack, D);
    DumpChar(f->upvalues[i].idx, D);
  }
  // Stripping writes a null source and zero counts for the line, local and upvalue-name tables.
  DumpString(D->strip ? nullptr : f->source, D);
  int n = D->strip ? 0 : f->sizelineinfo;
  DumpInt(n, D);
  for (int i = 0; i < n; i++) DumpInt(f->lineinfo[i], D);
  n = D->strip ? 0 : f->sizelocvars;
  DumpInt(n, D);
  for (int i = 0; i < n; i++) {
    DumpString(f->locvars[i].varname, D);
    DumpInt(f->locvars[i].startpc, D);
    DumpInt(f->locvars[i].endpc, D);
  }
  // Upvalue names are counted separately, so a stripped dump keeps the descriptors above but has
  // no names.
  n = D->strip ? 0 : f->sizeupvalues;
  DumpInt(n, D);
  for (int i = 0; i < n; i++) DumpString(f->upvalues[i].name, D);
}

}  // namespace

int luaU_dump(lua_State *L, const Proto *f, lua_Writer w, void *data, int strip) {
  DumpState D;
  D.L = L;
  D.writer = w;
  D.data = data;
  D.strip = strip;
  D.status = 0;
  lu_byte h[LUAC_HEADERSIZE];
  luaU_header(h);
  DumpBlock(h, LUAC_HEADERSIZE, &D);
  DumpFunction(f, &D);
  return D.status;
}
