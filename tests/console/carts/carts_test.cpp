// Whole carts through the cart runner with the real console API: each
// fixture cart prints with printh, and the text must match its expected file.
#include <fstream>
#include <sstream>

#include "console/exec/exec_fixture.h"
#include "console/k3_runtime_error.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CartTest : public exec_test::ExecTest {
protected:
  void SetUp() override {
    ExecTest::SetUp();
    k3_console_hooks.exec.add_c_functions = add_c_functions;
  }
};

TEST_F(CartTest, MemoryMathAndTextCart) {
  std::string code = read_file(K3_TEST_DATA_DIR "/basics.lua");
  ASSERT_FALSE(code.empty());
  std::string out = start(code);
  out += frames(4);
  EXPECT_EQ(out, read_file(K3_TEST_DATA_DIR "/basics.txt"));
  EXPECT_EQ(pstate.run.pending_action, 0) << kuvo3_error_string;
}

}  // namespace
