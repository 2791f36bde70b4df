// Code generator: registers, jump lists, the constant table, constant
// folding and instruction emission for the parser.
#include "lang/lcode.h"

#include <cstdlib>
#include <cstring>

#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/llex.h"
#include "lang/lmem.h"
#include "lang/lobject.h"
#include "lang/lopcodes.h"
#include "lang/lparser.h"
#include "lang/lstring.h"
#include "lang/ltable.h"

// Registers a function may use.
#define MAXREGS 250

// Both lists empty means both hold NO_JUMP and compare equal.
#define hasjumps(e) ((e)->t != (e)->f)

namespace {

// Only such plain numeric constants are folded by constfolding and by prefix minus.
bool isnumeral(const expdesc *e) { return e->k == VKNUM && e->t == NO_JUMP && e->f == NO_JUMP; }

int codeextraarg(lua_funcstate *fs, int a) { return luaK_code(fs, CREATE_Ax(OP_EXTRAARG, a)); }

// Returns the pc of the JMP that follows the test, so callers can put it on a jump list.
int condjump(lua_funcstate *fs, OpCode op, int A, int B, int C) {
  luaK_codeABC(fs, op, A, B, C);
  return luaK_jump(fs);
}

void fixjump(lua_funcstate *fs, int pc, int dest) {
  Instruction *jmp = &fs->f->code[pc];
  // Offsets count from the instruction after the jump: a jump at 10 to 15 stores 4.
  int offset = dest - (pc + 1);
  if (std::abs(offset) > MAXARG_sBx) luaX_syntaxerror(fs->ls, "control structure too long");
  SETARG_sBx(*jmp, offset);
}

// Next element of a jump list, or NO_JUMP at its end.
int getjump(lua_funcstate *fs, int pc) {
  int offset = GETARG_sBx(fs->f->code[pc]);
  // A jump list is threaded through the jumps' own offsets, with NO_JUMP stored in the last one as
  // its end mark.
  return offset == NO_JUMP ? NO_JUMP : (pc + 1) + offset;
}

// The instruction that controls a jump: its test when there is one.
Instruction *getjumpcontrol(lua_funcstate *fs, int pc) {
  Instruction *pi = &fs->f->code[pc];
  // A test instruction sits just before the JMP it controls; the pc >= 1 check keeps the read
  // inside the code.
  if (pc >= 1 && testTMode(GET_OPCODE(*(pi - 1)))) return pi - 1;
  return pi;
}

// Whether some jump of the list needs a value (is not a TESTSET).
bool need_value(lua_funcstate *fs, int list) {
  for (; list != NO_JUMP; list = getjump(fs, list)) {
    // Any jump not controlled by a TESTSET cannot deliver its value, so exp2reg must emit
    // LOADBOOLs for it.
    if (GET_OPCODE(*getjumpcontrol(fs, list)) != OP_TESTSET) return true;
  }
  return false;
}

// Makes a TESTSET store into reg, or turns it into a TEST when no register
// is wanted. False when the jump is not controlled by a TESTSET.
bool patchtestreg(lua_funcstate *fs, int node, int reg) {
  Instruction *i = getjumpcontrol(fs, node);
  if (GET_OPCODE(*i) != OP_TESTSET) return false;
  // When the value is wanted in another register, A is retargeted; when it is already in B or not
  // wanted at all, a TEST on B with the same condition C does the job.
  if (reg != NO_REG && reg != GETARG_B(*i)) SETARG_A(*i, reg);
  else *i = CREATE_ABC(OP_TEST, GETARG_B(*i), 0, GETARG_C(*i));
  return true;
}

void removevalues(lua_funcstate *fs, int list) {
  // Drops the values of every TESTSET in the list, since after a negation or a branch their
  // operands are no longer the expression's value.
  for (; list != NO_JUMP; list = getjump(fs, list)) patchtestreg(fs, list, NO_REG);
}

void patchlistaux(lua_funcstate *fs, int list, int vtarget, int reg, int dtarget) {
  while (list != NO_JUMP) {
    // The next link is read first because fixjump overwrites the offset that chains the list.
    int next = getjump(fs, list);
    if (patchtestreg(fs, list, reg)) fixjump(fs, list, vtarget);
    else fixjump(fs, list, dtarget);
    list = next;
  }
}

void dischargejpc(lua_funcstate *fs) {
  // Runs from luaK_code before each new instruction, so every pending jump lands on that
  // instruction and no pending TESTSET stores a value.
  patchlistaux(fs, fs->jpc, fs->pc, NO_REG, fs->pc);
  fs->jpc = NO_JUMP;
}

void freereg(lua_funcstate *fs, int reg) {
  // Constants and active locals own no temporary register; only the top temporary is released, so
  // callers must free the highest register first.
  if (!ISK(reg) && reg >= fs->nactvar) fs->freereg--;
}

void freeexp(lua_funcstate *fs, expdesc *e) {
  if (e->k == VNONRELOC) freereg(fs, e->u.info);
}

// Adds a constant, or finds it through the cache keyed by 'key'.
int addk(lua_funcstate *fs, TValue *key, TValue *v) {
  lua_State *L = fs->ls->L;
  // The cache table fs->h maps each key to the index of its constant in f->k.
  TValue *idx = luaH_set(L, fs->h, key);
  Proto *f = fs->f;
  if (ttisnumber(idx)) {
    int k = nvalue(idx);  // the cache holds plain indices
    if (k >= 0 && k < fs->nk) {
      const TValue *old = &f->k[k];
      if (ttisequal(old, v)) {
        bool same = false;
        switch (ttype(v)) {
          case LUA_TNIL: same = true; break;
          case LUA_TBOOLEAN: same = bvalue(old) == bvalue(v); break;
          case LUA_TNUMBER: same = nvalue(old) == nvalue(v); break;
          default: same = gcvalue(old) == gcvalue(v) || (ttisstring(v) && luaS_eqstr(rawtsvalue(old), rawtsvalue(v)));
        }
        if (same) return k;
      }
    }
    // else a collision (the number 0 and a 4-byte zero string): add anew
  }
  int oldsize = f->sizek;
  int k = fs->nk;
  // The cache entry now points to the new index, also after a collision.
  setnvalue(idx, k);
  luaM_growvector(L, f->k, k, f->sizek, TValue, MAXARG_Ax, "constants");
  while (oldsize < f->sizek) setnilvalue(&f->k[oldsize++]);
  setobj(L, &f->k[k], v);
  fs->nk++;
  // The proto now refers to v, so the collector is told through the barrier.
  luaC_barrier(L, f, v);
  return k;
}

int boolK(lua_funcstate *fs, int b) {
  TValue o;
  setbvalue(&o, b);
  return addk(fs, &o, &o);
}

int nilK(lua_funcstate *fs) {
  TValue k, v;
  setnilvalue(&v);
  sethvalue(fs->ls->L, &k, fs->h);  // nil cannot be a key: the cache table stands in
  return addk(fs, &k, &v);
}

int code_label(lua_funcstate *fs, int A, int b, int jump) {
  luaK_getlabel(fs);  // these may be jump targets
  // LOADBOOL with C set to 1 skips the next instruction, which lets exp2reg place a false and a
  // true load back to back.
  return luaK_codeABC(fs, OP_LOADBOOL, A, b, jump);
}

void discharge2reg(lua_funcstate *fs, expdesc *e, int reg) {
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VNIL: luaK_nil(fs, reg, 1); break;
    case VFALSE:
    case VTRUE: luaK_codeABC(fs, OP_LOADBOOL, reg, e->k == VTRUE, 0); break;
    case VK: luaK_codek(fs, reg, e->u.info); break;
    case VKNUM: luaK_codek(fs, reg, luaK_numberK(fs, e->u.nval)); break;
    case VRELOCABLE: {
      Instruction *pc = &getcode(fs, e);
      // The result instruction is already emitted; only its target register A is filled in.
      SETARG_A(*pc, reg);
      break;
    }
    case VNONRELOC:
      if (reg != e->u.info) luaK_codeABC(fs, OP_MOVE, reg, e->u.info, 0);
      break;
    default: return;  // VVOID or VJMP: nothing to do
  }
  e->u.info = reg;
  e->k = VNONRELOC;
}

void discharge2anyreg(lua_funcstate *fs, expdesc *e) {
  if (e->k != VNONRELOC) {
    luaK_reserveregs(fs, 1);
    // The value goes to a newly reserved top register unless it already sits in one.
    discharge2reg(fs, e, fs->freereg - 1);
  }
}

void exp2reg(lua_funcstate *fs, expdesc *e, int reg) {
  discharge2reg(fs, e, reg);
  // A comparison's own jump joins the true list, so its true and false outcomes are resolved like
  // the other pending jumps.
  if (e->k == VJMP) luaK_concat(fs, &e->t, e->u.info);
  if (hasjumps(e)) {
    int p_f = NO_JUMP;  // an eventual LOADBOOL false
    int p_t = NO_JUMP;  // an eventual LOADBOOL true
    if (need_value(fs, e->t) || need_value(fs, e->f)) {
      // When the value is already in reg, fj jumps over both LOADBOOLs; a pure jump expression has
      // no such value and needs no skip.
      int fj = (e->k == VJMP) ? NO_JUMP : luaK_jump(fs);
      p_f = code_label(fs, reg, 0, 1);
      p_t = code_label(fs, reg, 1, 0);
      luaK_patchtohere(fs, fj);
    }
    int final = luaK_getlabel(fs);
    // TESTSET jumps go to final with their operand stored in reg; other false jumps load false at
    // p_f, and true jumps load true at p_t.
    patchlistaux(fs, e->f, final, reg, p_f);
    patchlistaux(fs, e->t, final, reg, p_t);
  }
  e->f = e->t = NO_JUMP;
  e->u.info = reg;
  e->k = VNONRELOC;
}

void invertjump(lua_funcstate *fs, expdesc *e) {
  Instruction *pc = getjumpcontrol(fs, e->u.info);
  // A is the condition the test checks, so flipping it makes the jump fire on the opposite
  // outcome.
  SETARG_A(*pc, !(GETARG_A(*pc)));
}

int jumponcond(lua_funcstate *fs, expdesc *e, int cond) {
  if (e->k == VRELOCABLE) {
    Instruction ie = getcode(fs, e);
    if (GET_OPCODE(ie) == OP_NOT) {
      // The NOT is the last emitted instruction, so removing it is possible only here.
      fs->pc--;  // drop the NOT and test its operand the other way
      return condjump(fs, OP_TEST, GETARG_B(ie), 0, !cond);
    }
  }
  discharge2anyreg(fs, e);
  freeexp(fs, e);
  // A is NO_REG for now; patchtestreg later sets the register or turns it into a TEST.
  return condjump(fs, OP_TESTSET, NO_REG, e->u.info, cond);
}

void codenot(lua_funcstate *fs, expdesc *e) {
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VNIL:
    // nil and false are the only falsy constants here, so every other constant negates to false.
    case VFALSE: e->k = VTRUE; break;
    case VK:
    case VKNUM:
    case VTRUE: e->k = VFALSE; break;
    case VJMP: invertjump(fs, e); break;
    case VRELOCABLE:
    case VNONRELOC:
      discharge2anyreg(fs, e);
      freeexp(fs, e);
      e->u.info = luaK_codeABC(fs, OP_NOT, 0, e->u.info, 0);
      e->k = VRELOCABLE;
      break;
    default: break;
  }
  int temp = e->f;
  e->f = e->t;
  e->t = temp;
  // The lists swap because a jump taken when e was true now means not e is false; their stored
  // values would be the un-negated operand.
  removevalues(fs, e->f);
  removevalues(fs, e->t);
}

// Folds two numerals through the number operation routine. Division and
// modulo by zero are left to run time; everything else from ADD to K3IDIV
// folds, integer division by zero included.
bool constfolding(OpCode op, expdesc *e1, expdesc *e2) {
  if (!isnumeral(e1) || !isnumeral(e2)) return false;
  if (op < OP_ADD || op > OP_K3PEEK4) return false;
  if ((op == OP_DIV || op == OP_MOD) && e2->u.nval == 0) return false;
  // The operation number passed is the opcode's distance from OP_ADD, so the opcode order must
  // follow that numbering.
  e1->u.nval = luaO_arith(op - OP_ADD, e1->u.nval, e2->u.nval);
  return true;
}

void codearith(lua_funcstate *fs, OpCode op, expdesc *e1, expdesc *e2, int line) {
  if (constfolding(op, e1, e2)) return;
  // UNM and LEN keep C at 0 and add no constant; other opcodes, including the unary ones
  // luaK_prefix sends with a zero e2, get e2 as a register or constant.
  int o2 = (op != OP_UNM && op != OP_LEN) ? luaK_exp2RK(fs, e2) : 0;
  int o1 = luaK_exp2RK(fs, e1);
  // Freeing the higher register first keeps freereg falling from the top.
  if (o1 > o2) {
    freeexp(fs, e1);
    freeexp(fs, e2);
  } else {
    freeexp(fs, e2);
    freeexp(fs, e1);
  }
  e1->u.info = luaK_codeABC(fs, op, 0, o1, o2);
  e1->k = VRELOCABLE;
  luaK_fixline(fs, line);
}

void codecompare(lua_funcstate *fs, OpCode op, int cond, expdesc *e1, expdesc *e2) {
  int o1 = luaK_exp2RK(fs, e1);
  int o2 = luaK_exp2RK(fs, e2);
  freeexp(fs, e2);
  freeexp(fs, e1);
  // EQ keeps cond 0, which makes the test mean "not equal".
  if (cond == 0 && op != OP_EQ) {
    // a > b is b < a; a >= b is b <= a
    int temp = o1;
    o1 = o2;
    o2 = temp;
    cond = 1;
  }
  e1->u.info = condjump(fs, op, cond, o1, o2);
  e1->k = VJMP;
}

}  // namespace

void luaK_nil(lua_funcstate *fs, int from, int n) {
  int l = from + n - 1;
  if (fs->pc > fs->lasttarget) {  // no jump lands here: may merge with the previous LOADNIL
    Instruction *previous = &fs->f->code[fs->pc - 1];
    if (GET_OPCODE(*previous) == OP_LOADNIL) {
      int pfrom = GETARG_A(*previous);
      int pl = pfrom + GETARG_B(*previous);
      // Example: a LOADNIL with A 2 and B 1 clears 2..3; a new clear of 4..5 touches it since 4 <=
      // 3 + 1, so the old instruction becomes A 2, B 3.
      if ((pfrom <= from && from <= pl + 1) || (from <= pfrom && pfrom <= l + 1)) {
        if (pfrom < from) from = pfrom;
        if (pl > l) l = pl;
        SETARG_A(*previous, from);
        SETARG_B(*previous, l - from);
        return;
      }
    }
  }
  luaK_codeABC(fs, OP_LOADNIL, from, n - 1, 0);
}

int luaK_jump(lua_funcstate *fs) {
  int jpc = fs->jpc;  // jumps to here are kept pending through this jump
  fs->jpc = NO_JUMP;
  // The new JMP holds NO_JUMP, so it starts as a one-element list.
  int j = luaK_codeAsBx(fs, OP_JMP, 0, NO_JUMP);
  luaK_concat(fs, &j, jpc);
  return j;
}

// B is one more than the result count, so nret -1 gives B 0.
void luaK_ret(lua_funcstate *fs, int first, int nret) { luaK_codeABC(fs, OP_RETURN, first, nret + 1, 0); }

int luaK_getlabel(lua_funcstate *fs) {
  // Recording the target stops luaK_nil from merging a LOADNIL across this point.
  fs->lasttarget = fs->pc;
  return fs->pc;
}

void luaK_patchlist(lua_funcstate *fs, int list, int target) {
  // A list aimed at the current pc waits in jpc until the next instruction is emitted; otherwise
  // both targets are the same, and NO_REG turns each TESTSET into a TEST.
  if (target == fs->pc) luaK_patchtohere(fs, list);
  else patchlistaux(fs, list, target, NO_REG, target);
}

void luaK_patchclose(lua_funcstate *fs, int list, int level) {
  // Each JMP in the list gets level + 1 in A.
  level++;  // A = 0 means "close nothing"
  while (list != NO_JUMP) {
    int next = getjump(fs, list);
    SETARG_A(fs->f->code[list], level);
    list = next;
  }
}

void luaK_patchtohere(lua_funcstate *fs, int list) {
  luaK_getlabel(fs);
  luaK_concat(fs, &fs->jpc, list);
}

void luaK_concat(lua_funcstate *fs, int *l1, int l2) {
  if (l2 == NO_JUMP) return;
  if (*l1 == NO_JUMP) {
    *l1 = l2;
    return;
  }
  int list = *l1;
  int next;
  while ((next = getjump(fs, list)) != NO_JUMP) list = next;
  // The tail of l1 is made to jump to the head of l2, joining the two chains.
  fixjump(fs, list, l2);
}

int luaK_code(lua_funcstate *fs, Instruction i) {
  Proto *f = fs->f;
  // Pending jumps are patched before this instruction is added, so they target it.
  dischargejpc(fs);
  luaM_growvector(fs->ls->L, f->code, fs->pc, f->sizecode, Instruction, MAX_INT, "opcodes");
  f->code[fs->pc] = i;
  luaM_growvector(fs->ls->L, f->lineinfo, fs->pc, f->sizelineinfo, int, MAX_INT, "opcodes");
  // lineinfo runs parallel to code, one source line per instruction.
  f->lineinfo[fs->pc] = fs->ls->lastline;
  return fs->pc++;
}

int luaK_codeABC(lua_funcstate *fs, OpCode o, int a, int b, int c) { return luaK_code(fs, CREATE_ABC(o, a, b, c)); }

int luaK_codeABx(lua_funcstate *fs, OpCode o, int a, unsigned int bc) { return luaK_code(fs, CREATE_ABx(o, a, bc)); }

int luaK_codek(lua_funcstate *fs, int reg, int k) {
  if (k <= MAXARG_Bx) return luaK_codeABx(fs, OP_LOADK, reg, k);
  // Indices beyond Bx go into an EXTRAARG that follows a LOADKX.
  int p = luaK_codeABx(fs, OP_LOADKX, reg, 0);
  codeextraarg(fs, k);
  return p;
}

void luaK_checkstack(lua_funcstate *fs, int n) {
  int newstack = fs->freereg + n;
  // maxstacksize records the peak register use and never shrinks here.
  if (newstack > fs->f->maxstacksize) {
    if (newstack >= MAXREGS) luaX_syntaxerror(fs->ls, "function or expression too complex");
    fs->f->maxstacksize = cast_byte(newstack);
  }
}

void luaK_reserveregs(lua_funcstate *fs, int n) {
  luaK_checkstack(fs, n);
  fs->freereg = cast_byte(fs->freereg + n);
}

int luaK_stringK(lua_funcstate *fs, TString *s) {
  TValue o;
  setsvalue(fs->ls->L, &o, s);
  return addk(fs, &o, &o);
}

int luaK_numberK(lua_funcstate *fs, lua_Number r) {
  TValue o;
  setnvalue(&o, r);
  if (r != 0) return addk(fs, &o, &o);
  // 0 is keyed by its raw bytes as a string
  lua_State *L = fs->ls->L;
  char raw[sizeof(r)];
  std::memcpy(raw, &r, sizeof(r));
  // The string key stays on the stack while addk runs and is popped afterwards.
  setsvalue2s(L, L->top, luaS_newlstr(L, raw, sizeof(raw)));
  incr_top(L);
  int n = addk(fs, L->top - 1, &o);
  L->top--;
  return n;
}

void luaK_setreturns(lua_funcstate *fs, expdesc *e, int nresults) {
  if (e->k == VCALL) {
    // C is one more than the result count wanted from the call.
    SETARG_C(getcode(fs, e), nresults + 1);
  } else if (e->k == VVARARG) {
    SETARG_B(getcode(fs, e), nresults + 1);
    // The vararg is placed in a freshly reserved register at the top.
    SETARG_A(getcode(fs, e), fs->freereg);
    luaK_reserveregs(fs, 1);
  }
}

void luaK_setoneret(lua_funcstate *fs, expdesc *e) {
  if (e->k == VCALL) {  // the result is in the call's base register
    e->k = VNONRELOC;
    e->u.info = GETARG_A(getcode(fs, e));
  } else if (e->k == VVARARG) {
    // B 2 asks for exactly one value; A stays open, so the expression becomes relocatable.
    SETARG_B(getcode(fs, e), 2);
    e->k = VRELOCABLE;
  }
}

void luaK_dischargevars(lua_funcstate *fs, expdesc *e) {
  switch (e->k) {
    case VLOCAL: e->k = VNONRELOC; break;
    case VUPVAL:
      e->u.info = luaK_codeABC(fs, OP_GETUPVAL, 0, e->u.info, 0);
      e->k = VRELOCABLE;
      break;
    case VINDEXED: {
      OpCode op = OP_GETTABUP;
      // The index is freed before the table register, top register first; an upvalue table is an
      // upvalue index, not a register, so it is not freed.
      freereg(fs, e->u.ind.idx);
      if (e->u.ind.vt == VLOCAL) {
        freereg(fs, e->u.ind.t);
        op = OP_GETTABLE;
      }
      e->u.info = luaK_codeABC(fs, op, 0, e->u.ind.t, e->u.ind.idx);
      e->k = VRELOCABLE;
      break;
    }
    case VVARARG:
    case VCALL: luaK_setoneret(fs, e); break;
    default: break;
  }
}

void luaK_exp2nextreg(lua_funcstate *fs, expdesc *e) {
  luaK_dischargevars(fs, e);
  freeexp(fs, e);
  luaK_reserveregs(fs, 1);
  exp2reg(fs, e, fs->freereg - 1);
}

int luaK_exp2anyreg(lua_funcstate *fs, expdesc *e) {
  luaK_dischargevars(fs, e);
  if (e->k == VNONRELOC) {
    if (!hasjumps(e)) return e->u.info;
    // A local's register must not be overwritten by the jump values, so a local is copied to the
    // next register instead.
    if (e->u.info >= fs->nactvar) {  // a temporary: keep the value there
      exp2reg(fs, e, e->u.info);
      return e->u.info;
    }
  }
  luaK_exp2nextreg(fs, e);
  return e->u.info;
}

void luaK_exp2anyregup(lua_funcstate *fs, expdesc *e) {
  // An upvalue without jumps stays VUPVAL so indexing can use GETTABUP on it directly.
  if (e->k != VUPVAL || hasjumps(e)) luaK_exp2anyreg(fs, e);
}

void luaK_exp2val(lua_funcstate *fs, expdesc *e) {
  if (hasjumps(e)) luaK_exp2anyreg(fs, e);
  else luaK_dischargevars(fs, e);
}

int luaK_exp2RK(lua_funcstate *fs, expdesc *e) {
  luaK_exp2val(fs, e);
  switch (e->k) {
    case VTRUE:
    case VFALSE:
    case VNIL:
      // A new nil or boolean constant is added only while its index can still fit an RK operand.
      if (fs->nk <= MAXINDEXRK) {
        e->u.info = (e->k == VNIL) ? nilK(fs) : boolK(fs, e->k == VTRUE);
        e->k = VK;
        return RKASK(e->u.info);
      }
      break;
    case VKNUM:
      e->u.info = luaK_numberK(fs, e->u.nval);
      e->k = VK;
      [[fallthrough]];
    case VK:
      // Constants past MAXINDEXRK cannot be RK operands and are loaded into a register.
      if (e->u.info <= MAXINDEXRK) return RKASK(e->u.info);
      break;
    default: break;
  }
  return luaK_exp2anyreg(fs, e);
}

void luaK_storevar(lua_funcstate *fs, expdesc *var, expdesc *ex) {
  switch (var->k) {
    case VLOCAL:
      // The value is built straight into the local's register; the early return skips the second
      // freeexp.
      freeexp(fs, ex);
      exp2reg(fs, ex, var->u.info);
      return;
    case VUPVAL: {
      int e = luaK_exp2anyreg(fs, ex);
      luaK_codeABC(fs, OP_SETUPVAL, e, var->u.info, 0);
      break;
    }
    case VINDEXED: {
      OpCode op = (var->u.ind.vt == VLOCAL) ? OP_SETTABLE : OP_SETTABUP;
      int e = luaK_exp2RK(fs, ex);
      luaK_codeABC(fs, op, var->u.ind.t, var->u.ind.idx, e);
      break;
    }
    default: break;
  }
  freeexp(fs, ex);
}

void luaK_self(lua_funcstate *fs, expdesc *e, expdesc *key) {
  luaK_exp2anyreg(fs, e);
  int ereg = e->u.info;
  // Freeing e first lets the function take e's register when e was the top temporary.
  freeexp(fs, e);
  e->u.info = fs->freereg;  // function and self go to consecutive registers
  e->k = VNONRELOC;
  luaK_reserveregs(fs, 2);
  luaK_codeABC(fs, OP_SELF, e->u.info, ereg, luaK_exp2RK(fs, key));
  freeexp(fs, key);
}

void luaK_goiftrue(lua_funcstate *fs, expdesc *e) {
  int pc;
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VJMP:
      // Inverting makes the comparison jump when it is false, so the true case falls through.
      invertjump(fs, e);
      pc = e->u.info;
      break;
    case VK:
    case VKNUM:
    case VTRUE:
      pc = NO_JUMP;  // always true
      break;
    default: pc = jumponcond(fs, e, 0); break;
  }
  // False outcomes join e->f and jump away; true outcomes continue right here.
  luaK_concat(fs, &e->f, pc);
  luaK_patchtohere(fs, e->t);
  e->t = NO_JUMP;
}

void luaK_goiffalse(lua_funcstate *fs, expdesc *e) {
  int pc;
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VJMP: pc = e->u.info; break;
    case VNIL:
    case VFALSE:
      pc = NO_JUMP;  // always false
      break;
    default: pc = jumponcond(fs, e, 1); break;
  }
  // True outcomes join e->t and jump away; false outcomes continue right here.
  luaK_concat(fs, &e->t, pc);
  luaK_patchtohere(fs, e->f);
  e->f = NO_JUMP;
}

void luaK_indexed(lua_funcstate *fs, expdesc *t, expdesc *k) {
  t->u.ind.t = cast_byte(t->u.info);
  t->u.ind.idx = static_cast<short>(luaK_exp2RK(fs, k));
  // vt records whether t holds a register or an upvalue index, which picks GETTABLE or GETTABUP
  // later.
  t->u.ind.vt = (t->k == VUPVAL) ? VUPVAL : VLOCAL;
  t->k = VINDEXED;
}

void luaK_prefix(lua_funcstate *fs, UnOpr op, expdesc *e, int line) {
  expdesc e2;
  e2.t = e2.f = NO_JUMP;
  e2.k = VKNUM;
  e2.u.nval = 0;
  switch (op) {
    case OPR_MINUS:
      if (isnumeral(e)) {
        // The numeral is negated at compile time and no code is emitted.
        e->u.nval = luaO_arith(LUA_OPUNM, e->u.nval, 0);
      } else {
        luaK_exp2anyreg(fs, e);
        codearith(fs, OP_UNM, e, &e2, line);
      }
      break;
    case OPR_NOT: codenot(fs, e); break;
    case OPR_LEN:
      luaK_exp2anyreg(fs, e);  // never folded
      codearith(fs, OP_LEN, e, &e2, line);
      break;
    case OPR_BNOT:
    case OPR_PEEK:
    case OPR_PEEK2:
    case OPR_PEEK4: {
      // never folded: the operand goes to a register, C names the number 0
      luaK_exp2anyreg(fs, e);
      // The unary operators map to opcodes by adding OP_ADD to their UnOpr value.
      codearith(fs, static_cast<OpCode>(static_cast<int>(op) + static_cast<int>(OP_ADD)), e, &e2, line);
      break;
    }
    default: break;
  }
}

void luaK_infix(lua_funcstate *fs, BinOpr op, expdesc *v) {
  switch (op) {
    case OPR_AND: luaK_goiftrue(fs, v); break;
    case OPR_OR: luaK_goiffalse(fs, v); break;
    case OPR_CONCAT:
      luaK_exp2nextreg(fs, v);  // operands must be consecutive registers
      break;
    default:
      if (op < OPR_CONCAT) {
        // Operators before OPR_CONCAT keep numerals unevaluated so luaK_posfix can still fold
        // them.
        if (!isnumeral(v)) luaK_exp2RK(fs, v);  // numerals stay for folding
      } else {
        luaK_exp2RK(fs, v);
      }
      break;
  }
}

void luaK_posfix(lua_funcstate *fs, BinOpr op, expdesc *e1, expdesc *e2, int line) {
  switch (op) {
    case OPR_AND:
      luaK_dischargevars(fs, e2);
      // The result is false whenever either side is false, so e1's false jumps join e2's.
      luaK_concat(fs, &e2->f, e1->f);
      *e1 = *e2;
      break;
    case OPR_OR:
      luaK_dischargevars(fs, e2);
      // The result is true whenever either side is true, so e1's true jumps join e2's.
      luaK_concat(fs, &e2->t, e1->t);
      *e1 = *e2;
      break;
    case OPR_CONCAT:
      luaK_exp2val(fs, e2);
      if (e2->k == VRELOCABLE && GET_OPCODE(getcode(fs, e2)) == OP_CONCAT) {
        // a .. (b .. c): widen the right CONCAT down to e1's register
        freeexp(fs, e1);
        // Example: in a .. (b .. c) the right CONCAT covers b..c; setting B to a's register makes
        // that one instruction cover a..c.
        SETARG_B(getcode(fs, e2), e1->u.info);
        e1->k = VRELOCABLE;
        e1->u.info = e2->u.info;
      } else {
        luaK_exp2nextreg(fs, e2);
        codearith(fs, OP_CONCAT, e1, e2, line);
      }
      break;
    case OPR_EQ:
    case OPR_LT:
    // EQ, LT and LE must be in the same order in both enums for this offset to give the right
    // opcode.
    case OPR_LE: codecompare(fs, static_cast<OpCode>(op - OPR_EQ + OP_EQ), 1, e1, e2); break;
    case OPR_NE:
    case OPR_GT:
    // These use the EQ, LT and LE opcodes with cond 0, and codecompare swaps the operands for GT
    // and GE.
    case OPR_GE: codecompare(fs, static_cast<OpCode>(op - OPR_NE + OP_EQ), 0, e1, e2); break;
    default:
      // Binary operators up to OPR_IDIV map to opcodes by adding OP_ADD to their value.
      if (op <= OPR_IDIV)
        codearith(fs, static_cast<OpCode>(static_cast<int>(op) + static_cast<int>(OP_ADD)), e1, e2, line);
      break;
  }
}

// Overwrites the line recorded for the most recently emitted instruction.
void luaK_fixline(lua_funcstate *fs, int line) { fs->f->lineinfo[fs->pc - 1] = line; }

void luaK_setlist(lua_funcstate *fs, int base, int nelems, int tostore) {
  // A count equal to LFIELDS_PER_FLUSH gives batch 1, and one element more gives batch 2.
  int c = (nelems - 1) / LFIELDS_PER_FLUSH + 1;  // batch number
  // B 0 stores every value up to the stack top.
  int b = (tostore == LUA_MULTRET) ? 0 : tostore;
  if (c <= MAXARG_C) {
    luaK_codeABC(fs, OP_SETLIST, base, b, c);
  } else if (c <= MAXARG_Ax) {
    // C 0 tells the VM to take the batch number from the following EXTRAARG.
    luaK_codeABC(fs, OP_SETLIST, base, b, 0);
    codeextraarg(fs, c);
  } else {
    luaX_syntaxerror(fs->ls, "constructor too long");
  }
  // The stored values are released; only the table stays in its register.
  fs->freereg = cast_byte(base + 1);
}
