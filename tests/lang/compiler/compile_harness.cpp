/*
 * Wraps one language state for the compiler tests. compile() loads text through
 * k3test::compile_text and keeps either the main function's prototype, taken from the closure left
 * on the stack, or the error string. code() and error() are built on compile(). lex() runs a
 * hand-built lexer in protected mode and records every token. compile() and lex() first set the
 * stack top just above the current function, so whatever the previous call left there, including
 * an earlier closure, is no longer held on the stack.
 */
#include "compile_harness.h"

#include <cstdio>

#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/llex.h"
#include "lang/lparser.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/lzio.h"
#include "proto_dump.h"
#include "tests/support/lang_test_util.h"

namespace {

struct LexRun {
  const std::string *src;
  std::vector<LexedToken> *out;
};

// Prints the number as eight hex digits after converting it to unsigned. The lexer tests expect 1
// to print as 0x00010000, so the value keeps 16 fraction bits.
std::string raw_hex(lua_Number n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(n));
  return buf;
}

// Sets up a lexer by hand: a ZIO that reads the text, a token buffer, and a function state whose
// only filled fields are the table h and the owning lexer.
void lex_body(lua_State *L, void *ud) {
  LexRun *run = static_cast<LexRun *>(ud);
  k3test::TextReader reader(*run->src);
  ZIO z;
  luaZ_init(L, &z, k3test::read_text, &reader);
  Mbuffer buff;
  luaZ_initbuffer(L, &buff);
  Dyndata dyd{};
  lua_lexstate ls;
  lua_funcstate fs{};
  ls.buff = &buff;
  ls.dyd = &dyd;
  TString *name = luaS_new(L, "=test");
  // The chunk name is pushed so that collections during lexing still reach it.
  setsvalue2s(L, L->top, name);
  incr_top(L);
  luaX_setinput(L, &ls, &z, name, zgetc(&z));
  fs.h = luaH_new(L);  // strings read are anchored here
  // The table is pushed as well, so the strings anchored in it stay reachable.
  sethvalue2s(L, L->top, fs.h);
  incr_top(L);
  fs.ls = &ls;
  ls.fs = &fs;
  // The guard frees the token buffer when lex_body returns.
  struct BufferGuard {
    lua_State *L;
    Mbuffer *b;
    ~BufferGuard() { luaZ_freebuffer(L, b); }
  } guard{L, &buff};
  for (;;) {
    luaX_next(&ls);
    LexedToken t;
    t.token = ls.t.token;
    t.line = ls.linenumber;
    // Names and strings are copied with their length, so embedded zero bytes are kept.
    if (t.token == TK_NAME || t.token == TK_STRING) t.text.assign(getstr(ls.t.seminfo.ts), ls.t.seminfo.ts->len);
    else if (t.token == TK_NUMBER) t.text = raw_hex(ls.t.seminfo.r);
    else t.text = luaX_token2str(&ls, t.token);
    run->out->push_back(t);
    // EOS is recorded too, so a successful run always ends with it.
    if (t.token == TK_EOS) break;
  }
}

}  // namespace

CompileHarness::CompileHarness() { L_ = lua_newstate(k3test::plain_alloc, nullptr); }

CompileHarness::~CompileHarness() {
  if (L_) lua_close(L_);
}

int CompileHarness::compile(const std::string &src) {
  L_->top = L_->ci->func + 1;  // drop what the last compile left
  proto_ = nullptr;
  message_.clear();
  int status = k3test::compile_text(L_, src, "=test");
  if (status == LUA_OK) {
    // On success the loaded closure is on top; only its prototype is kept.
    proto_ = clLvalue(L_->top - 1)->p;
  } else if (ttisstring(L_->top - 1)) {
    message_.assign(svalue(L_->top - 1), tsvalue(L_->top - 1)->len);
  }
  return status;
}

std::vector<std::string> CompileHarness::code(const std::string &src) {
  if (compile(src) != LUA_OK) return {"compile error: " + message_};
  std::vector<std::string> out = k3_dump_code(proto_);
  // Only a last "RETURN r0 1", the main function's implicit return, is dropped.
  if (!out.empty() && out.back() == "RETURN r0 1") out.pop_back();
  return out;
}

std::string CompileHarness::error(const std::string &src) {
  if (compile(src) == LUA_OK) return "";
  return message_;
}

void CompileHarness::collect_eagerly() { k3test::collect_eagerly(L_); }

int CompileHarness::lex(const std::string &src, std::vector<LexedToken> *out) {
  L_->top = L_->ci->func + 1;
  message_.clear();
  LexRun run{&src, out};
  // Lexical errors are caught here and leave their message string on top.
  int status = luaD_rawrunprotected(L_, lex_body, &run);
  if (status != LUA_OK && ttisstring(L_->top - 1)) message_.assign(svalue(L_->top - 1), tsvalue(L_->top - 1)->len);
  return status;
}
