// The run chain of carts loaded with a way back.
#include "console/cstate.h"
#include "console/exec/k3_run_chain.h"
#include "exec_fixture.h"

namespace exec_test {
namespace {

// The chain is reset both before and after each test so that chain entries never carry over
// between tests.
class RunChain : public ExecTest {
protected:
  void SetUp() override {
    ExecTest::SetUp();
    reset_run_chain();
  }
  void TearDown() override {
    reset_run_chain();
    ExecTest::TearDown();
  }
};

TEST_F(RunChain, EmptyChain) {
  EXPECT_EQ(get_run_chain_label(), nullptr);
  EXPECT_EQ(get_run_chain_filename(), nullptr);
  EXPECT_EQ(get_run_chain_param_str(), nullptr);
  // On an empty chain this leaves no action pending.
  follow_current_breadcrumb();
  EXPECT_EQ(pstate.run.pending_action, 0);
}

// The chain holds at most 511 entries and drops more silently; labels are cut to 31 characters and
// filenames to 255.
TEST_F(RunChain, FillsUpTo511AndCutsLongFields) {
  for (int i = 0; i < 511; i++) add_run_chain_item("a.k3", "back", 0);
  EXPECT_EQ(pstate.run_chain.count, 511);
  add_run_chain_item("b.k3", "more", 0);
  EXPECT_EQ(pstate.run_chain.count, 511);
  EXPECT_STREQ(get_run_chain_filename(), "a.k3");
  reset_run_chain();
  std::string label(40, 'L'), name(300, 'n');
  add_run_chain_item(name.c_str(), label.c_str(), 0);
  EXPECT_EQ(std::string(get_run_chain_label()), label.substr(0, 31));
  EXPECT_EQ(std::string(get_run_chain_filename()), name.substr(0, 255));
}

// A cancel removes the top entry only while it is pending, and a confirm makes it permanent; a pop
// on an empty chain leaves the count at 0.
TEST_F(RunChain, PendingEntries) {
  add_run_chain_item("first.k3", "one", 0);
  add_run_chain_item("second.k3", "two", 1);
  run_chain_cancel_pending();
  EXPECT_STREQ(get_run_chain_filename(), "first.k3");
  run_chain_cancel_pending();
  EXPECT_STREQ(get_run_chain_filename(), "first.k3") << "not pending";
  add_run_chain_item("third.k3", "three", 1);
  run_chain_confirm_pending();
  run_chain_cancel_pending();
  EXPECT_STREQ(get_run_chain_filename(), "third.k3");
  pop_run_chain();
  pop_run_chain();
  pop_run_chain();
  EXPECT_EQ(pstate.run_chain.count, 0);
}

// Following the crumb loads the top entry's file, puts the param saved when it was added into
// param_next, sets the action pending with a disk counter of 20, closes the pause menu once and
// pops the entry.
TEST_F(RunChain, FollowingABreadcrumb) {
  static std::string loaded;
  static int closed = 0;
  loaded.clear();
  closed = 0;
  k3_console_hooks.exec.load_working_cart = [](const char *f) {
    loaded = f;
    return 0;
  };
  k3_console_hooks.exec.close_pause_menu = [] { closed++; };
  std::strcpy(pstate.cart_data.param_current, "level=3");
  add_run_chain_item("menu.k3", "menu", 0);
  std::strcpy(pstate.cart_data.param_current, "");
  follow_current_breadcrumb();
  EXPECT_EQ(loaded, "menu.k3");
  EXPECT_EQ(pstate.run.pending_action, 1);
  EXPECT_STREQ(pstate.cart_data.param_next, "level=3");
  EXPECT_EQ(pstate.run.disk_counter, 20);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(pstate.run_chain.count, 0);
}

}  // namespace
}  // namespace exec_test
