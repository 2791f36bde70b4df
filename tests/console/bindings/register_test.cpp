// Installation of the console API on a language state.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "console/bindings/k3_bindings.h"
#include "console/k3_tokenize.h"
#include "lang/lua.h"
#include "lang/lualib.h"
#include "support/lang_test_util.h"

namespace {

// Every entry must have a function and a name no other entry uses. The entries with no api_name
// must form exactly the expected set, so a new internal binding has to be added to that set here.
TEST(Register, TableOrderAndApiNames) {
  // Spot checks of the order the token counter's list depends on.
  EXPECT_STREQ(k3_bindings[0].name, "flip");
  EXPECT_STREQ(k3_bindings[6].name, "dir");
  // Entry 6 is installed as the global "dir" but calls k3_ls.
  EXPECT_EQ(k3_bindings[6].func, k3_ls);
  EXPECT_STREQ(k3_bindings[33].name, "mapdraw");
  EXPECT_EQ(k3_bindings[33].func, k3_map);
  // Entries 33 and 34 both call k3_map; only 33's name is checked.
  EXPECT_EQ(k3_bindings[34].func, k3_map);
  EXPECT_STREQ(k3_bindings[K3_BINDINGS - 1].name, "__refund_cpu__");

  std::set<std::string> unlisted;
  std::set<std::string> names;
  for (const k3_binding_entry &b : k3_bindings) {
    ASSERT_NE(b.func, nullptr) << b.name;
    // insert().second is false when the name is already in the set, so a repeated name fails and
    // reports that name.
    EXPECT_TRUE(names.insert(b.name).second) << "duplicate " << b.name;
    if (!b.api_name) unlisted.insert(b.name);
  }
  const std::set<std::string> expected = {"__print",
                                          "__printh",
                                          "__tostr",
                                          "__load",
                                          "t",
                                          "__extcmd",
                                          "radio",
                                          "_menuitem",
                                          "__pairs__",
                                          "__ipairs__",
                                          "__trace",
                                          "holdframe",
                                          "_startframe",
                                          "_get_menu_item_selected",
                                          "_update_buttons",
                                          "_update_framerate",
                                          "_set_mainloop_exists",
                                          "_set_fps",
                                          "_mark_cpu",
                                          "_map_display",
                                          "__refund_cpu__"};
  // The sets are compared as sets, so the order of the unlisted entries does not matter here.
  EXPECT_EQ(unlisted, expected);
}

TEST(Register, SystemTableOrder) {
  // "__load" comes twice in this list, at 6 and 17, so this table may repeat a name; none of its
  // entries has an api_name.
  const char *order[K3_SYSTEM_BINDINGS] = {
      "__refund_cpu__", "__pairs__",    "__ipairs__", "__print", "__printh", "__tostr", "__load",
      "__extcmd",       "__tostring__", "tostring",   "cd",      "mkdir",    "run",     "ls",
      "shutdown",       "reboot",       "login",      "__load",  "load",     "save"};
  for (int i = 0; i < K3_SYSTEM_BINDINGS; i++) {
    EXPECT_STREQ(k3_system_bindings[i].name, order[i]);
    EXPECT_FALSE(k3_system_bindings[i].api_name);
  }
  // Index 8, "__tostring__", runs luaB_tostring, and the last entry, "save", runs k3_save.
  EXPECT_EQ(k3_system_bindings[8].func, luaB_tostring);
  EXPECT_EQ(k3_system_bindings[19].func, k3_save);
}

TEST(Register, StateGetsEveryGlobalAndNameList) {
  // A name added before the state is built must not survive: the count of 114 and "flip" at index
  // 0 below only hold if add_c_functions rebuilds the list.
  add_api_function_name("stale");
  lua_State *L = lua_newstate(k3test::plain_alloc, nullptr);
  ASSERT_NE(L, nullptr);
  // Registration returns 0 and must leave nothing on the stack.
  EXPECT_EQ(add_c_functions(L), 0);
  EXPECT_EQ(lua_gettop(L), 0);
  for (const k3_binding_entry &b : k3_bindings) {
    lua_getglobal(L, b.name);
    EXPECT_EQ(lua_tocfunction(L, -1), b.func) << b.name;
    lua_pop(L, 1);
  }
  EXPECT_EQ(api_function_names, 114);
  EXPECT_STREQ(api_function_name[0], "flip");
  EXPECT_STREQ(api_function_name[113], "trace");  // last listed name

  // A cart that overwrote a system global gets it back on the next compile.
  lua_pushnil(L);
  // Clearing the global mimics a cart that overwrote it. add_c_functions_system then has to put
  // back both "load" and "__tostring__".
  lua_setglobal(L, "load");
  add_c_functions_system(L);
  lua_getglobal(L, "load");
  EXPECT_EQ(lua_tocfunction(L, -1), k3_load);
  lua_getglobal(L, "__tostring__");
  EXPECT_EQ(lua_tocfunction(L, -1), luaB_tostring);
  // Pops the two values the two lua_getglobal calls pushed.
  lua_pop(L, 2);
  EXPECT_EQ(lua_gettop(L), 0);
  lua_close(L);
  // The name list is global, so it is reset for the tests that follow.
  init_api_function_names();
}

TEST(Register, KeywordTableHoldsEveryApiNameWithoutCollision) {
  lua_State *L = lua_newstate(k3test::plain_alloc, nullptr);
  add_c_functions(L);
  char collision[128] = "";
  // On failure the builder writes a description of the collision into the buffer, which is printed
  // with the failure.
  EXPECT_TRUE(k3_build_keyword_hash_table(K3_KEYWORD_HASH_START, collision, sizeof collision)) << collision;
  for (int i = 0; i < api_function_names; i++)
    EXPECT_NE(k3_keyword_class(api_function_name[i], std::strlen(api_function_name[i])), K3TOK_NAME)
        << api_function_name[i];
  lua_close(L);
  init_api_function_names();
  // Rebuilds the table once the names are reset, this time with no buffer for a collision report.
  k3_build_keyword_hash_table(K3_KEYWORD_HASH_START, nullptr, 0);
}

}  // namespace
