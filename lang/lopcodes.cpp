// Opcode names and operand modes.
#include "lang/lopcodes.h"

// Indexed by OpCode, so the names must stay in the order of the enum; the extra slot holds the
// closing null.
const char *const luaP_opnames[NUM_OPCODES + 1] = {
    "MOVE",     "LOADK",    "LOADKX",   "LOADBOOL", "LOADNIL", "GETUPVAL", "GETTABUP", "GETTABLE", "SETTABUP",
    "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF",     "ADD",     "SUB",      "MUL",      "DIV",      "MOD",
    "POW",      "K3BAND",   "K3BOR",    "K3BXOR",   "K3SHL",   "K3SHR",    "K3LSHR",   "K3BNOT",   "K3IDIV",
    "K3PEEK",   "K3PEEK2",  "K3PEEK4",  "UNM",      "NOT",     "LEN",      "CONCAT",   "JMP",      "EQ",
    "LT",       "LE",       "TEST",     "TESTSET",  "CALL",    "TAILCALL", "RETURN",   "FORLOOP",  "FORPREP",
    "TFORCALL", "TFORLOOP", "SETLIST",  "CLOSURE",  "VARARG",  "EXTRAARG", nullptr};

namespace {
// Fields are shifted but not masked, so each argument must fit its width: t and a 0 or 1, the
// others 0-3. MOVE gives 0x40 | (2 << 4) = 0x60, and getBMode reads (0x60 >> 4) & 3 = 2, OpArgR.
constexpr uint8_t opmode(int t, int a, OpArgMask b, OpArgMask c, OpMode m) {
  return static_cast<uint8_t>((t << 7) | (a << 6) | (b << 4) | (c << 2) | m);
}
}  // namespace

// One row per opcode in enum order. A missing row still compiles: the array is sized NUM_OPCODES,
// so absent trailing rows are zero, meaning format iABC, no operands, no A and no test. Only EQ,
// LT, LE, TEST and TESTSET set the test bit, marking that a jump follows them.
const uint8_t luaP_opmodes[NUM_OPCODES] = {
    //     T  A  B       C       mode
    opmode(0, 1, OpArgR, OpArgN, iABC),   // MOVE
    opmode(0, 1, OpArgK, OpArgN, iABx),   // LOADK
    opmode(0, 1, OpArgN, OpArgN, iABx),   // LOADKX
    opmode(0, 1, OpArgU, OpArgU, iABC),   // LOADBOOL
    opmode(0, 1, OpArgU, OpArgN, iABC),   // LOADNIL
    opmode(0, 1, OpArgU, OpArgN, iABC),   // GETUPVAL
    opmode(0, 1, OpArgU, OpArgK, iABC),   // GETTABUP
    opmode(0, 1, OpArgR, OpArgK, iABC),   // GETTABLE
    opmode(0, 0, OpArgK, OpArgK, iABC),   // SETTABUP
    opmode(0, 0, OpArgU, OpArgN, iABC),   // SETUPVAL
    opmode(0, 0, OpArgK, OpArgK, iABC),   // SETTABLE
    opmode(0, 1, OpArgU, OpArgU, iABC),   // NEWTABLE
    opmode(0, 1, OpArgR, OpArgK, iABC),   // SELF
    opmode(0, 1, OpArgK, OpArgK, iABC),   // ADD
    opmode(0, 1, OpArgK, OpArgK, iABC),   // SUB
    opmode(0, 1, OpArgK, OpArgK, iABC),   // MUL
    opmode(0, 1, OpArgK, OpArgK, iABC),   // DIV
    opmode(0, 1, OpArgK, OpArgK, iABC),   // MOD
    opmode(0, 1, OpArgK, OpArgK, iABC),   // POW
    opmode(0, 1, OpArgK, OpArgK, iABC),   // K3BAND
    opmode(0, 1, OpArgK, OpArgK, iABC),   // K3BOR
    opmode(0, 1, OpArgK, OpArgK, iABC),   // K3BXOR
    opmode(0, 1, OpArgK, OpArgK, iABC),   // K3SHL
    opmode(0, 1, OpArgK, OpArgK, iABC),   // K3SHR
    opmode(0, 1, OpArgK, OpArgK, iABC),   // K3LSHR
    opmode(0, 1, OpArgR, OpArgN, iABC),   // K3BNOT
    opmode(0, 1, OpArgK, OpArgK, iABC),   // K3IDIV
    opmode(0, 1, OpArgR, OpArgN, iABC),   // K3PEEK
    opmode(0, 1, OpArgR, OpArgN, iABC),   // K3PEEK2
    opmode(0, 1, OpArgR, OpArgN, iABC),   // K3PEEK4
    opmode(0, 1, OpArgR, OpArgN, iABC),   // UNM
    opmode(0, 1, OpArgR, OpArgN, iABC),   // NOT
    opmode(0, 1, OpArgR, OpArgN, iABC),   // LEN
    opmode(0, 1, OpArgR, OpArgR, iABC),   // CONCAT
    opmode(0, 0, OpArgR, OpArgN, iAsBx),  // JMP
    opmode(1, 0, OpArgK, OpArgK, iABC),   // EQ
    opmode(1, 0, OpArgK, OpArgK, iABC),   // LT
    opmode(1, 0, OpArgK, OpArgK, iABC),   // LE
    opmode(1, 0, OpArgN, OpArgU, iABC),   // TEST
    opmode(1, 1, OpArgR, OpArgU, iABC),   // TESTSET
    opmode(0, 1, OpArgU, OpArgU, iABC),   // CALL
    opmode(0, 1, OpArgU, OpArgU, iABC),   // TAILCALL
    opmode(0, 0, OpArgU, OpArgN, iABC),   // RETURN
    opmode(0, 1, OpArgR, OpArgN, iAsBx),  // FORLOOP
    opmode(0, 1, OpArgR, OpArgN, iAsBx),  // FORPREP
    opmode(0, 0, OpArgN, OpArgU, iABC),   // TFORCALL
    opmode(0, 1, OpArgR, OpArgN, iAsBx),  // TFORLOOP
    opmode(0, 0, OpArgU, OpArgU, iABC),   // SETLIST
    opmode(0, 1, OpArgU, OpArgN, iABx),   // CLOSURE
    opmode(0, 1, OpArgU, OpArgN, iABC),   // VARARG
    opmode(0, 0, OpArgU, OpArgU, iAx),    // EXTRAARG
};

// Pins the enum positions both tables and the arithmetic mapping rely on: OP_K3BAND at 19 puts
// OP_ADD at 13, so OP_UNM - OP_ADD is 17, the operation number lopcodes.h gives UNM; OP_EXTRAARG
// at 50 makes NUM_OPCODES 51, the count of names before the null.
static_assert(OP_K3BAND == 19 && OP_K3PEEK4 == 29 && OP_UNM == 30 && OP_EXTRAARG == 50);
