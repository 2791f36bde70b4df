/*
 * Turns compiled prototypes into text for the compiler tests. k3_dump_proto builds the full
 * listing from k3_dump_instruction's numeric "NAME A B C" lines, and that listing is what gets
 * compared with the recorded stock listings. k3_dump_readable names registers, upvalues, constants
 * and jump targets instead, and k3_dump_code collects it for one function's instructions. Both
 * forms print constants through k3_dump_constant, which puts strings through quote_string.
 * k3_dump_proto appends each nested prototype after all of its parent's sections, so the output is
 * depth first.
 */
#include "proto_dump.h"

#include <cstdio>

#include "lang/lopcodes.h"
#include "lang/lstate.h"

namespace {

std::string quote_string(const TString *ts) {
  std::string out = "\"";
  // The loop runs to ts->len rather than stopping at a zero byte, so embedded zeros are kept and
  // printed as \000.
  const unsigned char *s = reinterpret_cast<const unsigned char *>(getstr_c(ts));
  for (size_t i = 0; i < ts->len; i++) {
    unsigned char c = s[i];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // Printable ASCII is copied as is; every other byte becomes a backslash and its decimal
        // value in three digits, e.g. byte 200 gives \200 and byte 7 would, were it not caught
        // above, give \007.
        if (c >= 32 && c < 127) {
          out += static_cast<char>(c);
        } else {
          // Eight bytes hold the backslash, at most three digits and the terminating zero.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03d", c);
          out += buf;
        }
    }
  }
  return out + "\"";
}

std::string num(int n) { return std::to_string(n); }

std::string reg(int r) { return "r" + num(r); }
std::string upv(int u) { return "u" + num(u); }

std::string kval(const Proto *f, int k) {
  // An index outside the constant array prints as "k?" and the index instead of reading past f->k.
  if (k < 0 || k >= f->sizek) return "k?" + num(k);
  return k3_dump_constant(&f->k[k]);
}

// An RK operand with the constant bit set prints the constant's value; any other operand prints as
// a register.
std::string rk(const Proto *f, int x) { return ISK(x) ? kval(f, INDEXK(x)) : reg(x); }

// Jump offsets count from the next instruction: at pc 5 an sBx of -3 prints "->3".
std::string target(int pc, int sbx) { return "->" + num(pc + 1 + sbx); }

}  // namespace

std::string k3_dump_constant(const TValue *k) {
  switch (ttypenv(k)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return bvalue(k) ? "true" : "false";
    case LUA_TNUMBER: {
      char buf[LUA_NUMBER_TEXT_SIZE];
      kuvo3_fixed_to_string(buf, nvalue(k));
      return buf;
    }
    case LUA_TSTRING: return quote_string(rawtsvalue(k));
    default: return "?";
  }
}

std::string k3_dump_instruction(const Proto *f, int pc) {
  Instruction i = f->code[pc];
  int o = GET_OPCODE(i);
  if (o >= NUM_OPCODES) return "?" + num(o);
  std::string s = luaP_opnames[o];
  int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
  // Constant operands print as -1-index: constant 0 gives -1, constant 2 gives -3.
  auto my_k = [](int x) { return -1 - x; };
  switch (getOpMode(o)) {
    case iABC:
      s += " " + num(a);
      // Operands whose mode is OpArgN are omitted, so unused fields never appear in the listing.
      if (getBMode(o) != OpArgN) s += " " + num(ISK(b) ? my_k(INDEXK(b)) : b);
      if (getCMode(o) != OpArgN) s += " " + num(ISK(c) ? my_k(INDEXK(c)) : c);
      break;
    case iABx:
      s += " " + num(a);
      // Bx prints as a constant reference for OpArgK opcodes and as a plain number for OpArgU
      // ones.
      if (getBMode(o) == OpArgK) s += " " + num(my_k(GETARG_Bx(i)));
      if (getBMode(o) == OpArgU) s += " " + num(GETARG_Bx(i));
      break;
    case iAsBx: s += " " + num(a) + " " + num(GETARG_sBx(i)); break;
    case iAx: s += " " + num(my_k(GETARG_Ax(i))); break;
  }
  return s;
}

std::string k3_dump_readable(const Proto *f, int pc) {
  Instruction i = f->code[pc];
  int o = GET_OPCODE(i);
  if (o >= NUM_OPCODES) return "?" + num(o);
  int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
  std::string s = luaP_opnames[o];
  s += " ";
  switch (o) {
    case OP_MOVE:
    case OP_UNM:
    case OP_NOT:
    case OP_LEN: return s + reg(a) + " " + reg(b);
    case OP_LOADK: return s + reg(a) + " " + kval(f, GETARG_Bx(i));
    case OP_LOADKX: return s + reg(a);
    case OP_LOADBOOL: return s + reg(a) + " " + num(b) + " " + num(c);
    case OP_LOADNIL: return s + reg(a) + " " + num(b);
    case OP_GETUPVAL:
    case OP_SETUPVAL: return s + reg(a) + " " + upv(b);
    case OP_GETTABUP: return s + reg(a) + " " + upv(b) + " " + rk(f, c);
    case OP_SETTABUP: return s + upv(a) + " " + rk(f, b) + " " + rk(f, c);
    case OP_GETTABLE:
    case OP_SELF: return s + reg(a) + " " + reg(b) + " " + rk(f, c);
    case OP_SETTABLE: return s + reg(a) + " " + rk(f, b) + " " + rk(f, c);
    case OP_NEWTABLE:
    case OP_CALL:
    case OP_TAILCALL:
    case OP_SETLIST: return s + reg(a) + " " + num(b) + " " + num(c);
    case OP_K3BNOT:
    case OP_K3PEEK:
    case OP_K3PEEK2:
    case OP_K3PEEK4: return s + reg(a) + " " + reg(b) + " " + rk(f, c);
    case OP_CONCAT: return s + reg(a) + " " + reg(b) + " " + reg(c);
    case OP_JMP: return s + num(a) + " " + target(pc, GETARG_sBx(i));
    case OP_EQ:
    case OP_LT:
    case OP_LE: return s + num(a) + " " + rk(f, b) + " " + rk(f, c);
    case OP_TEST: return s + reg(a) + " " + num(c);
    case OP_TESTSET: return s + reg(a) + " " + reg(b) + " " + num(c);
    case OP_RETURN:
    case OP_VARARG: return s + reg(a) + " " + num(b);
    case OP_FORLOOP:
    case OP_FORPREP:
    case OP_TFORLOOP: return s + reg(a) + " " + target(pc, GETARG_sBx(i));
    case OP_TFORCALL: return s + reg(a) + " " + num(c);
    case OP_CLOSURE: return s + reg(a) + " " + num(GETARG_Bx(i));
    case OP_EXTRAARG: return s + num(GETARG_Ax(i));
    default:  // binary arithmetic and bitwise
      return s + reg(a) + " " + rk(f, b) + " " + rk(f, c);
  }
}

std::vector<std::string> k3_dump_code(const Proto *f) {
  std::vector<std::string> out;
  for (int pc = 0; pc < f->sizecode; pc++) out.push_back(k3_dump_readable(f, pc));
  return out;
}

std::string k3_dump_proto(const Proto *f) {
  std::string s = "function <" + num(f->linedefined) + "," + num(f->lastlinedefined) + "> params " + num(f->numparams) +
                  (f->is_vararg ? "+" : "") + " slots " + num(f->maxstacksize) + " upvalues " + num(f->sizeupvalues) +
                  " locals " + num(f->sizelocvars) + " constants " + num(f->sizek) + " functions " + num(f->sizep) +
                  "\n";
  for (int pc = 0; pc < f->sizecode; pc++) {
    int line = (f->lineinfo && pc < f->sizelineinfo) ? f->lineinfo[pc] : 0;
    s += "[" + num(line) + "] " + k3_dump_instruction(f, pc) + "\n";
  }
  for (int k = 0; k < f->sizek; k++) s += "k " + k3_dump_constant(&f->k[k]) + "\n";
  for (int l = 0; l < f->sizelocvars; l++) {
    const LocVar &v = f->locvars[l];
    // Start and end pcs print one higher, counting instructions from 1.
    s += "local " + std::string(v.varname ? getstr_c(v.varname) : "?") + " " + num(v.startpc + 1) + " " +
         num(v.endpc + 1) + "\n";
  }
  for (int u = 0; u < f->sizeupvalues; u++) {
    const Upvaldesc &d = f->upvalues[u];
    // Upvalues without a name print "-"; instack and idx print as plain numbers.
    s += "upvalue " + std::string(d.name ? getstr_c(d.name) : "-") + " " + num(d.instack) + " " + num(d.idx) + "\n";
  }
  for (int p = 0; p < f->sizep; p++) s += k3_dump_proto(f->p[p]);
  return s;
}
