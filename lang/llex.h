// Lexer of the console's script dialect: token codes and lexer state.
#pragma once

#include "lang/lobject.h"
#include "lang/lzio.h"

#define FIRST_RESERVED 257

// Token codes above the single bytes. The order of the reserved words is
// the order of luaX_tokens and of the index each reserved string records.
enum RESERVED {
  TK_AND = FIRST_RESERVED,
  TK_BREAK,
  TK_DO,
  TK_ELSE,
  TK_ELSEIF,
  TK_END,
  TK_FALSE,
  TK_FOR,
  TK_FUNCTION,
  TK_GOTO,
  TK_IF,
  TK_IN,
  TK_LOCAL,
  TK_NIL,
  TK_NOT,
  TK_OR,
  TK_REPEAT,
  TK_RETURN,
  TK_THEN,
  TK_TRUE,
  TK_UNTIL,
  TK_WHILE,
  // other multi-byte tokens and token classes
  TK_CONCAT,
  TK_DOTS,
  TK_EQ,
  TK_GE,
  TK_LE,
  TK_NE,
  TK_DBCOLON,
  TK_EOS,
  TK_NUMBER,
  TK_NAME,
  TK_STRING,
  // console operators
  TK_SHL,
  TK_SHR,
  TK_LSHR,
  TK_BXOR,
  TK_PEEK2
};

#define NUM_RESERVED (cast(int, TK_WHILE - FIRST_RESERVED + 1))

static_assert(TK_WHILE == 278 && TK_EOS == 286 && TK_STRING == 289 && TK_PEEK2 == 294);

union SemInfo {
  lua_Number r;
  TString *ts;
};

struct Token {
  int token;
  SemInfo seminfo;
};

struct lua_funcstate;
struct Dyndata;

struct lua_lexstate {
  int current;  // byte under examination, or EOZ
  int linenumber;
  int lastline;       // line of the last token consumed
  Token t;            // current token
  Token lookahead;    // TK_EOS when there is none
  lua_funcstate *fs;  // function being compiled
  lua_State *L;
  ZIO *z;
  Mbuffer *buff;  // text of the token being read
  Dyndata *dyd;   // active variables, pending gotos and labels
  TString *source;
  TString *envn;  // "_ENV"
  char decpoint;
};

LUAI_FUNC void luaX_init(lua_State *L);
LUAI_FUNC void luaX_setinput(lua_State *L, lua_lexstate *ls, ZIO *z, TString *source, int firstchar);
LUAI_FUNC TString *luaX_newstring(lua_lexstate *ls, const char *str, size_t l);
LUAI_FUNC void luaX_next(lua_lexstate *ls);
LUAI_FUNC int luaX_lookahead(lua_lexstate *ls);
[[noreturn]] LUAI_FUNC void luaX_syntaxerror(lua_lexstate *ls, const char *s);
LUAI_FUNC const char *luaX_token2str(lua_lexstate *ls, int token);
