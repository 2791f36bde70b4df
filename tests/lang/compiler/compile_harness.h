// A language state that compiles texts for the compiler tests.
#pragma once

#include <string>
#include <vector>

#include "lang/lobject.h"
#include "lang/lstate.h"

struct LexedToken {
  int token;
  std::string text;  // name or string bytes; numeral as raw hex; else its printable form
  int line;          // line the lexer stood on after reading the token
};

class CompileHarness {
public:
  CompileHarness();
  ~CompileHarness();
  CompileHarness(const CompileHarness &) = delete;
  CompileHarness &operator=(const CompileHarness &) = delete;

  // Compiles text under the chunk name "=test". Returns the status; on
  // success proto() is the main function, else message() the error.
  int compile(const std::string &src);
  Proto *proto() const { return proto_; }
  const std::string &message() const { return message_; }

  // Main function's code in readable form, without its final RETURN.
  std::vector<std::string> code(const std::string &src);
  // Error message of a text that must fail to compile ("" if it compiled).
  std::string error(const std::string &src);

  // Reads every token of text; returns the status of the run.
  int lex(const std::string &src, std::vector<LexedToken> *out);

  // Makes the collector finish a whole cycle at nearly every collection
  // point of a compile, so that a string left unanchored is freed at once.
  void collect_eagerly();

  lua_State *state() const { return L_; }

private:
  lua_State *L_;
  Proto *proto_ = nullptr;
  std::string message_;
};
