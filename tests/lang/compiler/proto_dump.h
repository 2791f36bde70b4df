// Prototype dumper for the compiler tests: prints what the code generator
// emitted, one instruction per line, in the same plain form as the stock
// listing tool so that both can be compared line by line.
#pragma once

#include <string>
#include <vector>

#include "lang/lobject.h"

// A constant as the listing shows it: numbers as number text, strings in
// double quotes with escapes, nil, true, false.
std::string k3_dump_constant(const TValue *k);

// One instruction: "NAME A B C" with constant operands as -1-index.
std::string k3_dump_instruction(const Proto *f, int pc);

// Readable form of one instruction for hand-written expectations:
// registers r0, upvalues u0, constants by value, jumps as "->pc".
std::string k3_dump_readable(const Proto *f, int pc);

// Every instruction of f (not of nested functions) in readable form.
std::vector<std::string> k3_dump_code(const Proto *f);

// Full listing of f and, after it, every nested function depth first:
// header, "[line] NAME args" lines, constants, locals and upvalues.
std::string k3_dump_proto(const Proto *f);
