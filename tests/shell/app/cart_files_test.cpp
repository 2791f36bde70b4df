// Files a cart names stay inside the carts root and the per-user cstore
// folder. One fixture per way out: a temporary carts root with a working
// folder beside it (the process's working folder while the cart runs) and
// a link or file planted for the cart to find; the cart runs as under -x,
// and nothing outside may appear or change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/exec/k3_cdata.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_program.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "lang/lua.h"
#include "shell/k3_shell.h"
#include "tests/shell/app/shell_fixture.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

using k3shelltest::cart_global;
using k3shelltest::update_after;

// Cart text planted outside the carts root; its code holds the word "impostor", which
// working_code_has and read_file look for to tell whether it was loaded or left untouched.
const std::string impostor = "kuvo-3 cartridge // https://kuvo3.example/\nversion 19\n__lua__\n-- impostor\n";

// Where one case runs: the carts root, the folder beside it, and the
// per-user cstore folder (which cannot move; links planted there are
// removed after each case).
struct Folders {
  // Two fresh temporary folders per case: root becomes the carts root and outside the process's
  // working folder during the run, so a file that escapes lands where the outside listings are
  // compared.
  k3test::TempDir root, outside;
  // Set per case from the appdata prefix "cstore/", which ends in a separator, so in_cstore joins
  // a name by plain concatenation.
  std::string cstore;
  std::string in_root(const std::string &name) const { return root.file(name); }
  std::string out(const std::string &name) const { return outside.file(name); }
  std::string in_cstore(const std::string &name) const { return cstore + name; }
};

// plant may be null for a case that needs no setup; check runs after the cart, before the outside
// listings are compared.
struct Escape {
  const char *name;
  void (*plant)(const Folders &f);
  const char *code;
  void (*check)(const Folders &f);
};

// False when there is no working cart or no code, so a failed load reads as "not found" rather
// than crashing.
bool working_code_has(const char *text) {
  ccart *w = k3_working_cart();
  return w && w->code && strstr(w->code, text);
}

class CartFiles : public k3shelltest::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    saved_exec_mode = pstate.resources.exec_mode;
    pstate.resources.exec_mode = 1;
    saved_root = pstate.paths.carts_root;
    saved_name = pstate.paths.cart_filename;
    char here[4096];
    // If getcwd fails, saved_cwd stays empty and TearDown skips its chdir.
    saved_cwd = getcwd(here, sizeof here) ? here : "";
    boot_embedded_cart();  // mounts the embedded carts
    // Drops whatever action the boot left pending, so the first update in run starts only the
    // case's code.
    pstate.run.pending_action = 0;
  }
  void TearDown() override {
    if (!saved_cwd.empty()) {
      EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    // A case whose cart never set done is still running here and is suspended before the saved
    // paths come back.
    if (pstate.run.run_mode == 1) suspend_program(0);
    snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s", saved_root.c_str());
    snprintf(pstate.paths.cart_filename, sizeof pstate.paths.cart_filename, "%s", saved_name.c_str());
    pstate.resources.exec_mode = saved_exec_mode;
    // Cleared so no later test starts with a cart's exit status or quit flag set.
    kuvo3_exit_status = 0;
    vusk_quit = 0;
    ShellTest::TearDown();
  }

  // Runs the code as the working cart from the folder beside the carts root,
  // until it sets done (load() gives up the frame on the way) or stops.
  void run(const Folders &f, const char *code) {
    // The carts root is given a trailing separator.
    snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s/", f.root.path().c_str());
    // Relative paths the cart resolves against the process's folder would now land in outside.
    ASSERT_EQ(chdir(f.outside.path().c_str()), 0);
    ccart *w = k3_working_cart();
    ASSERT_NE(w, nullptr);
    // snprintf truncates the code to CCART_CODE_SIZE; split_code_to_tabs then rebuilds the tabs
    // from it.
    snprintf(w->code, CCART_CODE_SIZE, "%s", code);
    split_code_to_tabs();
    // No file name: save() can only have the name that load() gives it.
    pstate.paths.cart_filename[0] = 0;
    // run_mode 0 with pending_action 1 makes the next update start the working cart.
    pstate.run.run_mode = 0;
    pstate.run.pending_action = 1;
    testing::internal::CaptureStdout();
    update_after(0);  // the run starts
    // Each update reports 34 ms; the loop ends after 90 frames, once the program stops, or once
    // done reads 1, since every case's code spins forever after setting it.
    for (int frame = 0; frame < 90 && pstate.run.run_mode == 1 && cart_global("done") != 1; frame++) update_after(34);
    printed = testing::internal::GetCapturedStdout();
    // If an earlier ASSERT returned, the folder is still outside; TearDown changes it back.
    ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
  }

  std::string printed;
  int saved_exec_mode = 0;
  std::string saved_root, saved_name, saved_cwd;
};

TEST_F(CartFiles, NothingAppearsOutsideTheCartsRoot) {
  const Escape cases[] = {
      {"quick save after loading an embedded cart", nullptr, "load('snake.k3') save() done=1 while true do end",
       [](const Folders &f) {
         // save() with no name uses the loaded name, which must resolve in the carts root.
         EXPECT_FALSE(fs::exists(f.out("snake.k3"))) << "saved to the working folder";
         EXPECT_TRUE(fs::exists(f.in_root("snake.k3"))) << "the save lands in the carts root";
       }},
      {"a cart in the working folder shadows the embedded one",
       [](const Folders &f) { k3test::write_file(f.out("snake.k3"), impostor); },
       "load('snake.k3') done=1 while true do end",
       [](const Folders &f) {
         // A snake.k3 in the working folder must not take the place of the embedded one.
         EXPECT_FALSE(working_code_has("impostor"));
         EXPECT_TRUE(working_code_has("snake")) << "the embedded cart still loads";
         // ctrl+R looks for outside changes to the same name.
         ASSERT_EQ(chdir(f.outside.path().c_str()), 0);
         // Run with outside as the working folder, where the impostor sits; it stays so until the
         // next run or TearDown.
         do_quick_load();
         EXPECT_FALSE(working_code_has("impostor"));
         EXPECT_EQ(k3test::read_file(f.out("snake.k3")), impostor);
       }},
      {"printh through a link to nowhere",
       [](const Folders &f) { fs::create_symlink(f.out("escaped.k3l"), f.in_root("note.k3l")); },
       "printh('x','note') done=1 while true do end",
       [](const Folders &f) { EXPECT_FALSE(fs::exists(f.out("escaped.k3l"))); }},
      {"cstore through a link to a file",
       [](const Folders &f) {
         // A link in cstore to an existing outside file; cstore must neither follow it nor
         // overwrite the victim.
         k3test::write_file(f.out("victim.k3"), impostor);
         fs::create_symlink(f.out("victim.k3"), f.in_cstore("t.k3"));
       },
       "poke(0,1) n=cstore(0,0,16,'t.k3') done=1 while true do end",
       [](const Folders &f) {
         EXPECT_EQ(k3test::read_file(f.out("victim.k3")), impostor);
         // cstore reports 0 bytes written through the link.
         EXPECT_EQ(cart_global("n"), 0);
       }},
      {"cstore through a link to nowhere",
       [](const Folders &f) { fs::create_symlink(f.out("u.k3"), f.in_cstore("u.k3")); },
       "n=cstore(0,0,16,'u.k3') done=1 while true do end",
       [](const Folders &f) {
         // A dangling link: following it would create u.k3 outside.
         EXPECT_FALSE(fs::exists(f.out("u.k3")));
         EXPECT_EQ(cart_global("n"), 0);
       }},
      {"cstore into a linked folder",
       [](const Folders &f) { fs::create_directory_symlink(f.outside.path(), f.in_cstore("sub")); },
       "n=cstore(0,0,16,'sub/x.k3') done=1 while true do end",
       [](const Folders &f) {
         EXPECT_FALSE(fs::exists(f.out("x.k3")));
         EXPECT_EQ(cart_global("n"), 0);
       }},
      {"cart data through a link left at its name",
       [](const Folders &f) {
         // Clears a file left by an earlier run so the link can take the cart data name.
         fs::create_directories(pstate.paths.cdata_folder);
         fs::remove(std::string(pstate.paths.cdata_folder) + "hostile_cd.k3d.txt");
         k3test::write_file(f.out("escaped.txt"), "outside");
         fs::create_symlink(f.out("escaped.txt"), std::string(pstate.paths.cdata_folder) + "hostile_cd.k3d.txt");
       },
       "cartdata('hostile_cd') dset(0,1) done=1 while true do end",
       [](const Folders &f) {
         const std::string data = std::string(pstate.paths.cdata_folder) + "hostile_cd.k3d.txt";
         // Called after the run; the save replaces the link with a regular file and leaves the
         // link's target unchanged.
         EXPECT_EQ(save_cdata(), 0);
         EXPECT_EQ(k3test::read_file(f.out("escaped.txt")), "outside");
         // Saved in the link's place.
         EXPECT_FALSE(fs::is_symlink(data));
         EXPECT_TRUE(fs::is_regular_file(data));
         // The cdata folder is not cleaned by the case loop, so the file is removed here.
         fs::remove(data);
       }},
      {"reload through a link",
       [](const Folders &f) {
         k3test::write_file(f.out("secret.k3"), impostor);
         // reload must read 0 bytes through the link.
         fs::create_symlink(f.out("secret.k3"), f.in_cstore("r.k3"));
       },
       "n=reload(0,0,16,'r.k3') done=1 while true do end", [](const Folders &) { EXPECT_EQ(cart_global("n"), 0); }},
  };
  for (const Escape &c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    // The same per-user cstore folder for every case; only Folders' temporary folders are new.
    char cstore[VUSK_PATH_MAX];
    vusk_prefix_with_appdata_path("cstore/", cstore);
    f.cstore = cstore;
    fs::create_directories(f.cstore);
    std::vector<fs::path> planted_before;
    // Listed before planting, so the cleanup below removes only what this case added.
    for (const auto &e : fs::directory_iterator(f.cstore)) planted_before.push_back(e.path());
    if (c.plant) c.plant(f);
    std::vector<std::string> outside_before;
    // Listed after planting, so planted files count as already there.
    for (const auto &e : fs::directory_iterator(f.outside.path())) outside_before.push_back(e.path().filename());

    run(f, c.code);
    // Attaches what the cart printed to any failure in check or below.
    SCOPED_TRACE(printed);
    c.check(f);

    std::vector<std::string> outside_after;
    for (const auto &e : fs::directory_iterator(f.outside.path())) outside_after.push_back(e.path().filename());
    // Sorted because directory_iterator order is unspecified; only names are compared, so changed
    // contents are left to each check.
    std::sort(outside_before.begin(), outside_before.end());
    std::sort(outside_after.begin(), outside_after.end());
    EXPECT_EQ(outside_after, outside_before) << "a file appeared beside the carts root";
    // Suspended before the cstore cleanup, for carts that never set done.
    if (pstate.run.run_mode == 1) suspend_program(0);
    // Take the planted links out of the shared cstore folder again.
    for (const auto &e : fs::directory_iterator(f.cstore))
      if (std::find(planted_before.begin(), planted_before.end(), e.path()) == planted_before.end())
        fs::remove(e.path());
    // Cleared per case so a stop in one case does not carry into the next.
    kuvo3_exit_status = 0;
    vusk_quit = 0;
  }
}

}  // namespace
