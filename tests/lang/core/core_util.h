// Shared helpers of the language-core tests: a counting allocator that can
// refuse, a state fixture and protected running of test code.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/lobject.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/lua.h"

struct TestAlloc {
  bool refuse_growth = false;  // refuse new blocks and growing reallocations
  bool refuse_shrink = false;  // refuse shrinking reallocations too
  int refuse_count = 0;        // refuse this many growing requests, then accept
  int allow_count = -1;        // when >= 0: growing requests allowed before refusing all
  int refusals = 0;
  long long live_bytes = 0;
  int new_by_tag[16] = {};  // new blocks by the old-size argument (0 plain, 4-10 object tags)
  int frees = 0;
};

void *test_alloc(void *ud, void *ptr, size_t osize, size_t nsize);

// Runs fn under a protected call; returns the status (the error value is
// left on the stack top on failure).
int run_protected(lua_State *L, const std::function<void(lua_State *)> &fn);

// Text of the value on the stack top (strings only).
std::string top_text(lua_State *L);

TString *mkstr(lua_State *L, const std::string &s);

inline void push_value(lua_State *L, const TValue *v) {
  setobj2s(L, L->top, v);
  L->top++;
}

inline void push_cfunction(lua_State *L, lua_CFunction f) {
  setfvalue(L->top, f);
  L->top++;
}

inline void push_number(lua_State *L, lua_Number n) {
  setnvalue(L->top, n);
  L->top++;
}

inline void push_string(lua_State *L, const std::string &s) {
  TString *ts = mkstr(L, s);
  setsvalue2s(L, L->top, ts);
  L->top++;
}

inline TValue numval(lua_Number n) {
  TValue v;
  setnvalue(&v, n);
  return v;
}

class CoreState : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  TestAlloc alloc_;
  lua_State *L = nullptr;
  bool check_leaks_ = true;
};
