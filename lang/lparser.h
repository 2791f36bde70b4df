// Parser of the console's script dialect: expression descriptors, function
// state and the parser's shared work lists.
#pragma once

#include "lang/llimits.h"
#include "lang/lobject.h"
#include "lang/lzio.h"

// Kinds of expression descriptor; the numbering is fixed.
enum expkind {
  VVOID = 0,  // no value (empty list, or the end of one)
  VNIL = 1,
  VTRUE = 2,
  VFALSE = 3,
  VK = 4,           // info = constant index
  VKNUM = 5,        // nval = numeral value
  VNONRELOC = 6,    // info = register holding the value
  VLOCAL = 7,       // info = local register
  VUPVAL = 8,       // info = upvalue index
  VINDEXED = 9,     // ind.t = table register or upvalue, ind.idx = key RK, ind.vt = VLOCAL or VUPVAL
  VJMP = 10,        // info = pc of the test's jump
  VRELOCABLE = 11,  // info = pc of an instruction whose A is still to be set
  VCALL = 12,       // info = pc of the CALL
  VVARARG = 13      // info = pc of the VARARG
};

#define vkisvar(k) (VLOCAL <= (k) && (k) <= VINDEXED)
#define vkisinreg(k) ((k) == VNONRELOC || (k) == VLOCAL)

struct expdesc {
  expkind k;
  union {
    struct {
      short idx;
      lu_byte t;
      lu_byte vt;
    } ind;
    int info;
    lua_Number nval;
  } u;
  int t;  // jumps taken when the value is true
  int f;  // jumps taken when the value is false
};

// An active local variable: its index among the function's local records.
struct Vardesc {
  short idx;
};
template <>
inline constexpr size_t lua_units<Vardesc> = 2;

// A pending goto or a label.
struct Labeldesc {
  TString *name;
  int pc;
  int line;
  lu_byte nactvar;  // active locals at that position
};
template <>
inline constexpr size_t lua_units<Labeldesc> = 16;

struct Labellist {
  Labeldesc *arr;
  int n;
  int size;
};

// Work lists shared by all functions of one compile.
struct Dyndata {
  struct {
    Vardesc *arr;
    int n;
    int size;
  } actvar;
  Labellist gt;
  Labellist label;
};

struct BlockCnt;
struct lua_lexstate;

struct lua_funcstate {
  Proto *f;
  Table *h;  // constant cache: value -> index
  lua_funcstate *prev;
  lua_lexstate *ls;
  BlockCnt *bl;
  int pc;          // next instruction
  int lasttarget;  // pc of the last jump target
  int jpc;         // jumps pending to the next instruction
  int nk;
  int np;
  int firstlocal;  // index of the first local in Dyndata
  short nlocvars;  // local records in f->locvars
  lu_byte nactvar;
  lu_byte nups;
  lu_byte freereg;
};

// A whole number as the core's message formatter takes it ("%d" is 16.16).
inline int kuvo3_whole(int n) { return static_cast<int>(static_cast<unsigned int>(n) << 16); }

LUAI_FUNC Closure *luaY_parser(lua_State *L, ZIO *z, Mbuffer *buff, Dyndata *dyd, const char *name, int firstchar);
