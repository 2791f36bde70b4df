#include "tests/shell/app/shell_fixture.h"

#include "framework/core/vusk_main.h"
#include "shell/k3_shell.h"

namespace k3shelltest {

int fake_now = 100000;

namespace {
int fake_clock() { return fake_now; }
char arg0[] = "test_shell_app";
char arg1[] = "-headless";
char *args[] = {arg0, arg1, nullptr};
bool started = false;
}  // namespace

void start_application() {
  if (started) return;
  started = true;
  kuvo3_shell_clock = fake_clock;
  vusk_argc = 2;
  vusk_argv = args;
  vusk_main_init(2, args);
}

void update_after(int ms) {
  fake_now += ms;
  skip_frame = 0;
  vusk_main_update();
}

}  // namespace k3shelltest
