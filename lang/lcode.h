// Code generator: registers, jump lists, constants, folding and emission.
#pragma once

#include "lang/llex.h"
#include "lang/lobject.h"
#include "lang/lopcodes.h"
#include "lang/lparser.h"

// An empty jump list.
#define NO_JUMP (-1)

// Binary operator codes; codes 0-16 are the number operation codes.
enum BinOpr {
  OPR_ADD = 0,
  OPR_SUB = 1,
  OPR_MUL = 2,
  OPR_DIV = 3,
  OPR_MOD = 4,
  OPR_POW = 5,
  OPR_BAND = 6,
  OPR_BOR = 7,
  OPR_BXOR = 8,
  OPR_SHL = 9,
  OPR_SHR = 10,
  OPR_LSHR = 11,
  // 12 belongs to OPR_BNOT and 14-16 to the peek operators of UnOpr, so the binary codes go from
  // 11 to 13 and then to 17.
  OPR_IDIV = 13,
  // From here on the codes lie past the number operation codes, so concatenation, comparisons and
  // the logical operators have none.
  OPR_CONCAT = 17,
  OPR_EQ = 18,
  OPR_LT = 19,
  OPR_LE = 20,
  OPR_NE = 21,
  OPR_GT = 22,
  OPR_GE = 23,
  OPR_AND = 24,
  OPR_OR = 25,
  OPR_NOBINOPR = 26
};

// Unary operator codes share the number operation codes where they have one.
enum UnOpr {
  OPR_MINUS = 0,
  OPR_NOT = 1,
  OPR_LEN = 2,
  OPR_BNOT = 12,
  OPR_PEEK = 14,
  OPR_PEEK2 = 15,
  OPR_PEEK4 = 16,
  // Means no unary operator; 3 is unused by the unary codes, which take 0-2 and 12-16.
  OPR_NOUNOPR = 3
};

// The instruction at index e->u.info of the code array, usable as an lvalue to rewrite it; e must
// hold a code position there.
#define getcode(fs, e) ((fs)->f->code[(e)->u.info])
// sBx is stored unsigned with MAXARG_sBx added: -1 is stored as MAXARG_sBx - 1 and 0 as
// MAXARG_sBx.
#define luaK_codeAsBx(fs, o, A, sBx) luaK_codeABx(fs, o, A, (sBx) + MAXARG_sBx)
#define luaK_setmultret(fs, e) luaK_setreturns(fs, e, LUA_MULTRET)
// Emits a jump and at once patches it to target t.
#define luaK_jumpto(fs, t) luaK_patchlist(fs, luaK_jump(fs), t)

LUAI_FUNC int luaK_code(lua_funcstate *fs, Instruction i);
LUAI_FUNC int luaK_codeABx(lua_funcstate *fs, OpCode o, int A, unsigned int Bx);
LUAI_FUNC int luaK_codeABC(lua_funcstate *fs, OpCode o, int A, int B, int C);
LUAI_FUNC int luaK_codek(lua_funcstate *fs, int reg, int k);
LUAI_FUNC void luaK_fixline(lua_funcstate *fs, int line);
LUAI_FUNC void luaK_nil(lua_funcstate *fs, int from, int n);
LUAI_FUNC void luaK_reserveregs(lua_funcstate *fs, int n);
LUAI_FUNC void luaK_checkstack(lua_funcstate *fs, int n);
LUAI_FUNC int luaK_stringK(lua_funcstate *fs, TString *s);
LUAI_FUNC int luaK_numberK(lua_funcstate *fs, lua_Number r);
LUAI_FUNC void luaK_dischargevars(lua_funcstate *fs, expdesc *e);
LUAI_FUNC int luaK_exp2anyreg(lua_funcstate *fs, expdesc *e);
LUAI_FUNC void luaK_exp2anyregup(lua_funcstate *fs, expdesc *e);
LUAI_FUNC void luaK_exp2nextreg(lua_funcstate *fs, expdesc *e);
LUAI_FUNC void luaK_exp2val(lua_funcstate *fs, expdesc *e);
LUAI_FUNC int luaK_exp2RK(lua_funcstate *fs, expdesc *e);
LUAI_FUNC void luaK_self(lua_funcstate *fs, expdesc *e, expdesc *key);
LUAI_FUNC void luaK_indexed(lua_funcstate *fs, expdesc *t, expdesc *k);
LUAI_FUNC void luaK_goiftrue(lua_funcstate *fs, expdesc *e);
LUAI_FUNC void luaK_goiffalse(lua_funcstate *fs, expdesc *e);
LUAI_FUNC void luaK_storevar(lua_funcstate *fs, expdesc *var, expdesc *e);
LUAI_FUNC void luaK_setreturns(lua_funcstate *fs, expdesc *e, int nresults);
LUAI_FUNC void luaK_setoneret(lua_funcstate *fs, expdesc *e);
LUAI_FUNC int luaK_jump(lua_funcstate *fs);
LUAI_FUNC void luaK_ret(lua_funcstate *fs, int first, int nret);
LUAI_FUNC void luaK_patchlist(lua_funcstate *fs, int list, int target);
LUAI_FUNC void luaK_patchtohere(lua_funcstate *fs, int list);
LUAI_FUNC void luaK_patchclose(lua_funcstate *fs, int list, int level);
// l1 is taken by address since joining may change its head, as when l1 is NO_JUMP.
LUAI_FUNC void luaK_concat(lua_funcstate *fs, int *l1, int l2);
LUAI_FUNC int luaK_getlabel(lua_funcstate *fs);
LUAI_FUNC void luaK_prefix(lua_funcstate *fs, UnOpr op, expdesc *v, int line);
// Takes only the left operand; luaK_posfix takes both, so for one operator this call comes first.
LUAI_FUNC void luaK_infix(lua_funcstate *fs, BinOpr op, expdesc *v);
LUAI_FUNC void luaK_posfix(lua_funcstate *fs, BinOpr op, expdesc *v1, expdesc *v2, int line);
LUAI_FUNC void luaK_setlist(lua_funcstate *fs, int base, int nelems, int tostore);
