// Pause-menu items a cart adds with menuitem, chosen from the pause menu:
// the main loop calls the item's callback on the cart's next frame.
#include "console/exec/exec_fixture.h"

namespace exec_test {
namespace {

// The real menu bindings, with emit for the cart's reports.
int menu_registration(lua_State *L) {
  add_c_functions(L);
  lua_register(L, "emit", t_emit);
  return 0;
}

using MenuItems = ExecTest;

TEST_F(MenuItems, ChosenItemsRunTheirCallbackOrNothing) {
  const struct {
    const char *code;
    const char *emitted;  // what the frames after the choice emitted
  } cases[] = {
      {"menuitem(1, 'go', function() emit('chosen') end)", "chosen,frame"},
      // No callback, or the item cleared again: the cart goes on.
      {"menuitem(1, 'label only')", "frame"},
      {"menuitem(1, 'x', function() emit('chosen') end) menuitem(1)", "frame"},
      // Set without the prelude's wrapper: no callback is known.
      {"_menuitem(1, 'raw')", "frame"},
  };
  k3_console_hooks.exec.add_c_functions = menu_registration;
  for (const auto &c : cases) {
    record.emitted.clear();
    start(std::string(c.code) + "\nfunction _update() emit('frame') end");
    frames(1);
    record.emitted.clear();
    pstate.cart_data.menu_selected[0] = 1;
    frames(1);
    std::string got;
    for (const std::string &e : record.emitted) got += (got.empty() ? "" : ",") + e;
    EXPECT_EQ(got, c.emitted) << c.code;
    EXPECT_NE(pstate.run.pending_action, 4) << c.code;
    EXPECT_EQ(pstate.cart_data.menu_selected[0], 0) << c.code;
  }
}

}  // namespace
}  // namespace exec_test
