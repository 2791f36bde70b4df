// Instruction format and opcode set of the script language.
//
// An instruction is one 32-bit word:
//   opcode bits 0-5, A bits 6-13, C bits 14-22, B bits 23-31;
//   Bx (unsigned) and sBx (signed, biased by MAXARG_sBx) bits 14-31; Ax bits 6-31.
// A B or C operand of mode K names constant (x - 256) when x >= 256, else a register.
#pragma once

#include <cstdint>

typedef uint32_t Instruction;

enum OpMode { iABC, iABx, iAsBx, iAx };

constexpr int SIZE_OP = 6;
constexpr int SIZE_A = 8;
constexpr int SIZE_B = 9;
constexpr int SIZE_C = 9;
constexpr int SIZE_Bx = SIZE_B + SIZE_C;
constexpr int SIZE_Ax = SIZE_A + SIZE_B + SIZE_C;

constexpr int POS_OP = 0;
constexpr int POS_A = POS_OP + SIZE_OP;
constexpr int POS_C = POS_A + SIZE_A;
constexpr int POS_B = POS_C + SIZE_C;
constexpr int POS_Bx = POS_C;
constexpr int POS_Ax = POS_A;

constexpr int MAXARG_A = (1 << SIZE_A) - 1;
constexpr int MAXARG_B = (1 << SIZE_B) - 1;
constexpr int MAXARG_C = (1 << SIZE_C) - 1;
constexpr int MAXARG_Bx = (1 << SIZE_Bx) - 1;
constexpr int MAXARG_sBx = MAXARG_Bx >> 1;
constexpr int MAXARG_Ax = (1 << SIZE_Ax) - 1;

constexpr uint32_t k3_op_mask(int size, int pos) { return ((1u << size) - 1u) << pos; }

#define GET_OPCODE(i) (static_cast<OpCode>(((i) >> POS_OP) & 0x3fu))
#define SET_OPCODE(i, o)                         \
  ((i) = (((i) & ~k3_op_mask(SIZE_OP, POS_OP)) | \
          ((static_cast<Instruction>(o) << POS_OP) & k3_op_mask(SIZE_OP, POS_OP))))

#define K3_GETARG(i, pos, size) (static_cast<int>(((i) >> (pos)) & ((1u << (size)) - 1u)))
#define K3_SETARG(i, v, pos, size) \
  ((i) = (((i) & ~k3_op_mask(size, pos)) | ((static_cast<Instruction>(v) << (pos)) & k3_op_mask(size, pos))))

#define GETARG_A(i) K3_GETARG(i, POS_A, SIZE_A)
#define SETARG_A(i, v) K3_SETARG(i, v, POS_A, SIZE_A)
#define GETARG_B(i) K3_GETARG(i, POS_B, SIZE_B)
#define SETARG_B(i, v) K3_SETARG(i, v, POS_B, SIZE_B)
#define GETARG_C(i) K3_GETARG(i, POS_C, SIZE_C)
#define SETARG_C(i, v) K3_SETARG(i, v, POS_C, SIZE_C)
#define GETARG_Bx(i) K3_GETARG(i, POS_Bx, SIZE_Bx)
#define SETARG_Bx(i, v) K3_SETARG(i, v, POS_Bx, SIZE_Bx)
#define GETARG_Ax(i) K3_GETARG(i, POS_Ax, SIZE_Ax)
#define SETARG_Ax(i, v) K3_SETARG(i, v, POS_Ax, SIZE_Ax)
#define GETARG_sBx(i) (GETARG_Bx(i) - MAXARG_sBx)
#define SETARG_sBx(i, b) SETARG_Bx((i), static_cast<unsigned int>((b) + MAXARG_sBx))

#define CREATE_ABC(o, a, b, c)                                                        \
  ((static_cast<Instruction>(o) << POS_OP) | (static_cast<Instruction>(a) << POS_A) | \
   (static_cast<Instruction>(b) << POS_B) | (static_cast<Instruction>(c) << POS_C))
#define CREATE_ABx(o, a, bc)                                                          \
  ((static_cast<Instruction>(o) << POS_OP) | (static_cast<Instruction>(a) << POS_A) | \
   (static_cast<Instruction>(bc) << POS_Bx))
#define CREATE_Ax(o, a) ((static_cast<Instruction>(o) << POS_OP) | (static_cast<Instruction>(a) << POS_Ax))

// RK operands: bit 8 set means a constant index.
constexpr int BITRK = 1 << (SIZE_B - 1);
constexpr int MAXINDEXRK = BITRK - 1;
#define ISK(x) ((x)&BITRK)
#define INDEXK(r) (static_cast<int>(r) & ~BITRK)
#define RKASK(x) ((x) | BITRK)

// A register that is not there (an expression without a fixed place).
constexpr int NO_REG = MAXARG_A;

enum OpCode {
  OP_MOVE,      // A B     R(A) := R(B)
  OP_LOADK,     // A Bx    R(A) := K(Bx)
  OP_LOADKX,    // A       R(A) := K(extra arg)
  OP_LOADBOOL,  // A B C   R(A) := (B != 0); if (C) pc++
  OP_LOADNIL,   // A B     R(A), ..., R(A+B) := nil
  OP_GETUPVAL,  // A B     R(A) := UpValue[B]
  OP_GETTABUP,  // A B C   R(A) := UpValue[B][RK(C)]
  OP_GETTABLE,  // A B C   R(A) := R(B)[RK(C)]
  OP_SETTABUP,  // A B C   UpValue[A][RK(B)] := RK(C)
  OP_SETUPVAL,  // A B     UpValue[B] := R(A)
  OP_SETTABLE,  // A B C   R(A)[RK(B)] := RK(C)
  OP_NEWTABLE,  // A B C   R(A) := {} (array size B, hash size C, float-byte coded)
  OP_SELF,      // A B C   R(A+1) := R(B); R(A) := R(B)[RK(C)]
  OP_ADD,       // A B C   R(A) := RK(B) + RK(C)
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_POW,
  OP_K3BAND,  // A B C   R(A) := RK(B) & RK(C)
  OP_K3BOR,
  OP_K3BXOR,
  OP_K3SHL,
  OP_K3SHR,
  OP_K3LSHR,
  OP_K3BNOT,  // A B C   R(A) := ~R(B)   (C = RK of the number 0)
  OP_K3IDIV,  // A B C   R(A) := RK(B) \ RK(C)
  OP_K3PEEK,  // A B C   R(A) := peek(R(B))   (C = RK of the number 0)
  OP_K3PEEK2,
  OP_K3PEEK4,
  OP_UNM,       // A B     R(A) := -R(B)
  OP_NOT,       // A B     R(A) := not R(B)
  OP_LEN,       // A B     R(A) := length of R(B)
  OP_CONCAT,    // A B C   R(A) := R(B).. ... ..R(C)
  OP_JMP,       // A sBx   pc += sBx; if (A) close upvalues >= R(A - 1)
  OP_EQ,        // A B C   if ((RK(B) == RK(C)) ~= A) then pc++
  OP_LT,        // A B C   if ((RK(B) <  RK(C)) ~= A) then pc++
  OP_LE,        // A B C   if ((RK(B) <= RK(C)) ~= A) then pc++
  OP_TEST,      // A C     if not (R(A) <=> C) then pc++
  OP_TESTSET,   // A B C   if (R(B) <=> C) then R(A) := R(B) else pc++
  OP_CALL,      // A B C   R(A), ..., R(A+C-2) := R(A)(R(A+1), ..., R(A+B-1))
  OP_TAILCALL,  // A B C   return R(A)(R(A+1), ..., R(A+B-1))
  OP_RETURN,    // A B     return R(A), ..., R(A+B-2)
  OP_FORLOOP,   // A sBx   R(A) += R(A+2); if R(A) <?= R(A+1) then { pc += sBx; R(A+3) = R(A) }
  OP_FORPREP,   // A sBx   R(A) -= R(A+2); pc += sBx
  OP_TFORCALL,  // A C     R(A+3), ..., R(A+2+C) := R(A)(R(A+1), R(A+2))
  OP_TFORLOOP,  // A sBx   if R(A+1) ~= nil then { R(A) = R(A+1); pc += sBx }
  OP_SETLIST,   // A B C   R(A)[(C-1)*FPF+i] := R(A+i), 1 <= i <= B
  OP_CLOSURE,   // A Bx    R(A) := closure(KPROTO[Bx])
  OP_VARARG,    // A B     R(A), R(A+1), ..., R(A+B-2) = vararg
  OP_EXTRAARG   // Ax      extra (larger) argument for the previous opcode
};

constexpr int NUM_OPCODES = static_cast<int>(OP_EXTRAARG) + 1;

// The arithmetic opcodes OP_ADD..OP_K3PEEK4 carry the number operation code
// (opcode - OP_ADD) that luaO_arith takes; OP_UNM is operation 17.
constexpr int K3_ARITH_FIRST = OP_ADD;

// Operand usage, for the debug interface and the dumper.
enum OpArgMask {
  OpArgN,  // not used
  OpArgU,  // used as a plain number
  OpArgR,  // a register or a jump offset
  OpArgK   // a register or a constant
};

// Per opcode: bit 7 test (followed by a jump), bit 6 sets register A,
// bits 4-5 B mode, bits 2-3 C mode, bits 0-1 instruction format.
extern const uint8_t luaP_opmodes[NUM_OPCODES];
extern const char *const luaP_opnames[NUM_OPCODES + 1];  // ends with a null

inline OpMode getOpMode(int m) { return static_cast<OpMode>(luaP_opmodes[m] & 3); }
inline OpArgMask getBMode(int m) { return static_cast<OpArgMask>((luaP_opmodes[m] >> 4) & 3); }
inline OpArgMask getCMode(int m) { return static_cast<OpArgMask>((luaP_opmodes[m] >> 2) & 3); }
inline bool testAMode(int m) { return (luaP_opmodes[m] & (1 << 6)) != 0; }
inline bool testTMode(int m) { return (luaP_opmodes[m] & (1 << 7)) != 0; }

// Array items stored per SETLIST.
constexpr int LFIELDS_PER_FLUSH = 50;
