// Browser controls: list switching, the cart menu, the search entry and its
// letter wheel, opening folders, the system-browser address and scrolling.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/cstate.h"
#include "framework/core/vusk_main.h"
#include "framework/input/vusk_keys.h"
#include "shell/browser/k3_download.h"
#include "shell/browser/k3_fendle.h"
#include "shell/browser/k3_fendle_ui.h"
#include "shell/capp.h"
#include "tests/shell/browser/browser_support.h"

using namespace k3browsertest;

namespace {

// Indexes into player 0's pressed-button row.
constexpr int B_LEFT = 0, B_RIGHT = 1, B_UP = 2, B_DOWN = 3, B_O = 4, B_PAUSE = 6;

std::vector<std::string> launched;
// Records each address instead of opening a system browser, so tests can compare what would have
// been opened.
void fake_launch(const char *url) { launched.push_back(url); }

// A stand-in wget first on PATH while the suite runs: it writes the address
// it was given to a log and fails, so that no request leaves the machine.
// Its folder goes, and PATH is as it was, when the suite ends.
k3test::TempDir *stub = nullptr;
// Empty when PATH was unset at suite start, so the restore can unset it again.
std::optional<std::string> saved_path;

std::string stub_log() { return stub->file("wget.log"); }

// Writes a shell script named wget that reads its last argument as the address. An address with
// "slow=1" makes it wait until its folder is gone or a "release" file exists, then fail without
// logging. Any other address is appended to the log before it fails. Every request fails, and what
// was requested can still be checked.
void install_stub_wget() {
  stub = new k3test::TempDir();
  std::string bin = stub->file("wget");
  k3test::write_file(bin,
                     "#!/bin/sh\nfor a; do last=\"$a\"; done\ncase \"$last\" in *slow=1*) while [ -d \"" +
                         stub->path() + "\" ] && [ ! -e \"" + stub->file("release") +
                         "\" ]; do sleep 0.05; done; exit 1;; esac\necho \"$last\" >> \"" + stub_log() +
                         "\"\nexit 1\n");
  // The script must be executable to be found on PATH.
  chmod(bin.c_str(), 0755);
  if (const char *path = getenv("PATH")) saved_path = path;
  // Putting the folder first makes a PATH search find this wget before any other.
  setenv("PATH", (stub->path() + ":" + saved_path.value_or("")).c_str(), 1);
}

void remove_stub_wget() {
  // PATH goes back to its saved value, or is unset if it had none.
  if (saved_path) setenv("PATH", saved_path->c_str(), 1);
  else unsetenv("PATH");
  saved_path.reset();
  delete stub;
  stub = nullptr;
}

// Waits for the download under way to end, however long the stand-in
// takes, then leaves the state idle; answers the addresses the stand-in was
// asked for since the last call.
std::vector<std::string> finish_download() {
  // Polls every 5 ms with no time limit until the download is idle, failed or done;
  // reset_download_state then clears it back to idle.
  while (download_state_now() != K3_DL_IDLE && download_state_now() != K3_DL_FAILED &&
         download_state_now() != K3_DL_DONE)
    usleep(5000);
  reset_download_state(1);
  std::vector<std::string> out;
  std::string log = k3test::read_file(stub_log());
  size_t at = 0;
  // Splits the log into one address per line; a final newline adds no empty entry.
  while (at < log.size()) {
    size_t nl = log.find('\n', at);
    if (nl == std::string::npos) nl = log.size();
    out.push_back(log.substr(at, nl - at));
    at = nl + 1;
  }
  // Deleting the log means the next call sees only new requests.
  remove(stub_log().c_str());
  return out;
}

class FendleUiTest : public BrowserTest {
protected:
  static void SetUpTestSuite() { install_stub_wget(); }
  static void TearDownTestSuite() { remove_stub_wget(); }

  // Any download still running from before is drained first. Page opening is redirected to
  // fake_launch, the menu is closed, and the host is set to a .invalid name. The buttons are
  // cleared before the lists are built.
  void SetUp() override {
    BrowserTest::SetUp();
    finish_download();
    launched.clear();
    saved_launch_ = fendle_launch_html;
    fendle_launch_html = fake_launch;
    app.cart_menu = CART_MENU_CLOSED;
    app.cart_menu_items = 0;
    app.cart_menu_selection = 0;
    app.download_state = 0;
    snprintf(app.bbs_host, sizeof app.bbs_host, "%s", "bbs.kuvo3.invalid");
    app.overlay = 2;
    vusk_quit = 0;
    memset(&pstate.buttons.b.pressed, 0, sizeof pstate.buttons.b.pressed);
    fendle_init();
  }
  void TearDown() override {
    // The download is drained before the launcher is restored, so nothing finishing late sees the
    // wrong hook.
    finish_download();
    fendle_launch_html = saved_launch_;
    memset(&pstate.buttons.b.pressed, 0, sizeof pstate.buttons.b.pressed);
    memset(vuskkey, 0, sizeof vuskkey);
    app.kiosk = 0;
    vusk_quit = 0;
    app.cart_menu = CART_MENU_CLOSED;
    BrowserTest::TearDown();
  }

  // The button is down for exactly one fendle_controls call, then released, so each press acts
  // once.
  void press(int b) {
    pstate.buttons.b.pressed[0][b] = 1;
    fendle_controls();
    pstate.buttons.b.pressed[0][b] = 0;
  }

  // Appends a cart whose path is "<title>.k3"; on board lists it comes after the header at index
  // 0.
  cfendleitem *add_cart(int list, const char *title, const char *lid, const char *author = "ann") {
    cfendleitem *it = add_fendle_item(list, 0);
    it->kind = FENDLE_KIND_CART;
    strcpy(it->title, title);
    strcpy(it->lid, lid);
    strcpy(it->author, author);
    snprintf(it->path, sizeof it->path, "%s.k3", title);
    return it;
  }

  std::vector<std::string> menu_labels() const {
    std::vector<std::string> out;
    for (int i = 0; i < app.cart_menu_items; i++) out.push_back(cart_menu_item[i].label);
    return out;
  }

  void (*saved_launch_)(const char *) = nullptr;
};

TEST_F(FendleUiTest, LeftAndRightWrapOverTheListsExceptInKiosk) {
  app.fendle_list_index = 0;
  // From list 0, left wraps to the last list (7), and right from 7 wraps back to 0.
  press(B_LEFT);
  EXPECT_EQ(app.fendle_list_index, 7);
  press(B_RIGHT);
  EXPECT_EQ(app.fendle_list_index, 0);
  press(B_RIGHT);
  EXPECT_EQ(app.fendle_list_index, 1);

  // The new list's marks are refreshed on the way in.
  add_cart(2, "marked", "m-1");
  fendle_toggle_favourite_0("m-1", "");
  press(B_RIGHT);
  EXPECT_EQ(app.fendle_list_index, 2);
  // Entering list 2 refreshes its favourite marks, so the cart toggled above shows as marked.
  EXPECT_EQ(get_fendle_item(2, 1)->favourite, 1);

  // Up and down stay within the list.
  press(B_UP);
  press(B_UP);
  EXPECT_EQ(fendle_list[2].cursor, 0);
  press(B_DOWN);
  press(B_DOWN);
  press(B_DOWN);
  // List 2 holds the header and one cart, so the cursor stays between 0 and 1.
  EXPECT_EQ(fendle_list[2].cursor, 1);

  app.kiosk = 1;
  app.fendle_list_index = 3;
  press(B_LEFT);
  // In kiosk mode left from list 3 lands on list 1, and right does not move off it.
  EXPECT_EQ(app.fendle_list_index, 1);
  press(B_RIGHT);
  EXPECT_EQ(app.fendle_list_index, 1);
}

TEST_F(FendleUiTest, CartMenuOffersBoardEntriesOnlyForItemsWithALid) {
  add_cart(0, "local", "");
  app.fendle_list_index = 0;
  press(B_PAUSE);
  // Pause opens the cart menu. A cart without a lid gets only the four local entries.
  EXPECT_EQ(app.cart_menu, CART_MENU_CART);
  EXPECT_EQ(menu_labels(), (std::vector<std::string>{"run cart", "options", "favourite", "[back]"}));

  app.cart_menu = CART_MENU_CLOSED;
  add_cart(2, "remote", "abc-2", "bob");
  app.fendle_list_index = 2;
  fendle_list[2].cursor = 1;
  generate_cart_menu(CART_MENU_CART);
  // A cart with a lid gets the four board entries, the first naming its author.
  EXPECT_EQ(menu_labels(),
            (std::vector<std::string>{"run cart", "options", "favourite", "carts by @bob", "similar carts",
                                      "search bbs thread", "open thread in browser", "[back]"}));
  EXPECT_EQ(cart_menu_item[3].action, CART_ACTION_BY_AUTHOR);

  fendle_toggle_favourite_0("abc-2", "");
  app.fendle_list_index = 1;
  fendle_list[1].cursor = 0;
  generate_cart_menu(CART_MENU_CART);
  // When the item is already a favourite, the third entry offers removal.
  EXPECT_EQ(menu_labels()[2], "remove from favourites");

  generate_cart_menu(CART_MENU_EXTRAS);
  EXPECT_EQ(menu_labels(), (std::vector<std::string>{"edit cart", "re-download", "open in browser", "back"}));
  generate_cart_menu(CART_MENU_OPTIONS);
  EXPECT_EQ(menu_labels(), (std::vector<std::string>{"volume", "fullscreen", "shutdown kuvo-3", "back"}));
  // Each pop goes one level back: options to the cart menu, then closed.
  cart_menu_pop();
  EXPECT_EQ(app.cart_menu, CART_MENU_CART);
  cart_menu_pop();
  EXPECT_EQ(app.cart_menu, CART_MENU_CLOSED);
}

TEST_F(FendleUiTest, CartMenuNavigationAndActions) {
  add_cart(2, "remote", "abc-2", "bob");
  app.fendle_list_index = 2;
  fendle_list[2].cursor = 1;
  press(B_PAUSE);
  ASSERT_EQ(app.cart_menu, CART_MENU_CART);
  // Up from entry 0 wraps to the last of the 8 entries, and down wraps back to 0.
  press(B_UP);  // wraps to "[back]"
  EXPECT_EQ(app.cart_menu_selection, 7);
  press(B_DOWN);
  EXPECT_EQ(app.cart_menu_selection, 0);
  press(B_DOWN);
  // Entry 1 is "options", which opens the options menu.
  press(B_O);  // options
  EXPECT_EQ(app.cart_menu, CART_MENU_OPTIONS);

  // Favourite from the menu of a board list keeps the menu open.
  generate_cart_menu(CART_MENU_CART);
  process_cart_menu_action(CART_ACTION_FAVOURITE);
  EXPECT_EQ(fendle_list[1].count, 1);
  EXPECT_EQ(app.cart_menu, CART_MENU_CART);
  // On the favourites list it closes it.
  app.fendle_list_index = 1;
  fendle_list[1].cursor = 0;
  // On the favourites list the entry just removed is gone, so the menu closes.
  process_cart_menu_action(CART_ACTION_FAVOURITE);
  EXPECT_EQ(fendle_list[1].count, 0);
  EXPECT_EQ(app.cart_menu, CART_MENU_CLOSED);

  process_cart_menu_action(CART_ACTION_SHUTDOWN);
  EXPECT_EQ(vusk_quit, 1);
  vusk_quit = 0;
  // Editing closes the browser overlay.
  process_cart_menu_action(CART_ACTION_EDIT);
  EXPECT_EQ(app.overlay, 0);
}

TEST_F(FendleUiTest, ThreadPageOpensOnlyOnTheBoardHostOverHttp) {
  add_cart(2, "remote", "abc-2");
  app.fendle_list_index = 2;
  fendle_list[2].cursor = 1;
  struct {
    const char *host;
    const char *want;  // empty: nothing opened
  } cases[] = {
      {"bbs.kuvo3.invalid", "https://bbs.kuvo3.invalid/bbs/?pid=abc-2"},
      {"http://local.test:8080/", "http://local.test:8080/bbs/?pid=abc-2"},
      {"https://b.test", "https://b.test/bbs/?pid=abc-2"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"evil.test/x?", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    launched.clear();
    snprintf(app.bbs_host, sizeof app.bbs_host, "%s", c.host);
    process_cart_menu_action(CART_ACTION_OPEN_THREAD);
    if (c.want[0]) {
      ASSERT_EQ(launched.size(), 1u) << c.host;
      EXPECT_EQ(launched[0], c.want);
    } else {
      EXPECT_TRUE(launched.empty()) << c.host;
    }
  }
  // The usual host is put back for the steps below.
  snprintf(app.bbs_host, sizeof app.bbs_host, "%s", "bbs.kuvo3.invalid");

  // A local cart has no thread.
  launched.clear();
  add_cart(0, "local", "");
  app.fendle_list_index = 0;
  process_cart_menu_action(CART_ACTION_OPEN_THREAD);
  EXPECT_TRUE(launched.empty());
}

TEST_F(FendleUiTest, SearchRequestsEncodeTheirValues) {
  char request[256];
  // Characters that would break the query (&, =, space, /, %, newline, #) are percent-encoded with
  // upper-case hex, between fixed "cat=7&search=" and "&max=32".
  fendle_search_request("a&b=c d/%", request, sizeof request);
  EXPECT_STREQ(request, "cat=7&search=a%26b%3Dc%20d%2F%25&max=32");
  fendle_search_request("x\n&uid=1#", request, sizeof request);
  EXPECT_STREQ(request, "cat=7&search=x%0A%26uid%3D1%23&max=32");

  // Typed search: the "[search]" entry starts the entry; Enter searches.
  app.fendle_list_index = 7;
  fendle_list[7].cursor = 0;
  action_current_fendle_item();
  // The entering state is 1 right after the entry opens and 2 once text has been typed.
  EXPECT_EQ(fendle_entering_text(), 1);
  for (const char *p = "hi&x"; *p; p++) fendle_keypress(*p);
  EXPECT_EQ(fendle_entering_text(), 2);
  EXPECT_STREQ(fendle_list[7].search_text, "hi&x");
  fendle_keypress(8);  // Backspace
  fendle_keypress('=');
  // Backspace (8) took off 'x' and '=' was typed, so Enter (13) searches "hi&=".
  fendle_keypress(13);
  EXPECT_EQ(fendle_entering_text(), 0);
  EXPECT_STREQ(fendle_list[7].request, "cat=7&search=hi%26%3D&max=32");
  EXPECT_STREQ(fendle_list[7].last_search, "hi&=");
  std::vector<std::string> asked = finish_download();
  ASSERT_EQ(asked.size(), 1u);
  // The request is sent to the board host's lister script after fixed paging and version fields.
  EXPECT_EQ(asked[0],
            "https://bbs.kuvo3.invalid/bbs/cpost_lister3.php?max=32&start_index=0&cat=7&search=hi%26%3D&max=32"
            "&version=000200r&cfil=0");

  // The cart menu's searches fill the search list and switch to it.
  add_cart(2, "remote", "abc-3", "bob");
  app.fendle_list_index = 2;
  fendle_list[2].cursor = 1;
  generate_cart_menu(CART_MENU_CART);
  // Menu searches fill list 7's request with "by:<author>", "similar:<lid>" or "thread:<lid>". The
  // lid's "-3" version is cut ("abc"), and the view moves to the search list.
  process_cart_menu_action(CART_ACTION_BY_AUTHOR);
  EXPECT_EQ(app.fendle_list_index, 7);
  EXPECT_STREQ(fendle_list[7].request, "cat=7&search=by%3Abob&max=32");
  EXPECT_EQ(app.cart_menu, CART_MENU_CLOSED);
  app.fendle_list_index = 2;
  process_cart_menu_action(CART_ACTION_SIMILAR);
  EXPECT_STREQ(fendle_list[7].request, "cat=7&search=similar%3Aabc&max=32");
  app.fendle_list_index = 2;
  process_cart_menu_action(CART_ACTION_THREAD);
  EXPECT_STREQ(fendle_list[7].request, "cat=7&search=thread%3Aabc&max=32");
}

TEST_F(FendleUiTest, EntriesFetchTheirPagesAndBoardCarts) {
  app.fendle_filter = 0;
  app.fendle_list_index = 2;
  fendle_list[2].cursor = 0;
  // With filter 0, list 2's "[update]" asks for sub=2 from index 0.
  action_current_fendle_item();  // "[update]"
  std::vector<std::string> asked = finish_download();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("/bbs/cpost_lister3.php?max=32&start_index=0&cat=7&sub=2&version="), std::string::npos)
      << asked[0];

  for (int i = 0; i < 4; i++) add_cart(2, "c", "");
  cfendleitem *more = add_fendle_item(2, 0);
  more->kind = FENDLE_KIND_LOAD_MORE;
  // The header plus 4 carts come before "[load more]" at index 5, so the next page starts at index
  // 4.
  fendle_list[2].cursor = 5;
  action_current_fendle_item();
  asked = finish_download();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("start_index=4&"), std::string::npos) << asked[0];

  // A board cart that is not cached is fetched by its id.
  add_cart(2, "remote", "abc-2");
  fendle_list[2].cursor = 6;
  action_current_fendle_item();
  // running_item takes the cart before its download starts.
  EXPECT_STREQ(running_item.lid, "abc-2");
  asked = finish_download();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("/bbs/get_cart.php?cat=7&play_src="), std::string::npos) << asked[0];
  EXPECT_NE(asked[0].find("&lid=abc-2"), std::string::npos) << asked[0];

  // Pause cancels a download under way (the stand-in holds this request
  // until it is let go).
  unlink(stub->file("release").c_str());
  strcpy(fendle_list[2].request, "cat=7&slow=1");
  fendle_list[2].cursor = 0;
  action_current_fendle_item();
  ASSERT_EQ(download_state_now(), K3_DL_RUNNING);
  press(B_PAUSE);
  EXPECT_EQ(download_state_now(), K3_DL_IDLE);
  EXPECT_STREQ(app.message, "download cancelled");
  // Letting the script go ends its waiting process.
  k3test::write_file(stub->file("release"), "");
}

TEST_F(FendleUiTest, TypedSearchTextIsCappedAndEscapeEndsIt) {
  app.fendle_list_index = 7;
  action_current_fendle_item();
  for (int i = 0; i < 30; i++) fendle_keypress('a' + i % 26);
  // Typing stops at 22 characters out of 30 keys.
  EXPECT_EQ(strlen(fendle_list[7].search_text), 22u);
  // Escape (27) ends the entry and clears the text.
  fendle_keypress(27);
  EXPECT_EQ(fendle_entering_text(), 0);
  EXPECT_STREQ(fendle_list[7].search_text, "");

  // Moving right past the end appends spaces up to 21 characters.
  action_current_fendle_item();
  // Moving right past the end pads with spaces to 21 characters; moving left stops at 0.
  move_search_cursor(30);
  EXPECT_EQ(strlen(fendle_list[7].search_text), 21u);
  EXPECT_EQ(fendle_list[7].search_cursor, 21);
  move_search_cursor(-40);
  EXPECT_EQ(fendle_list[7].search_cursor, 0);

  // Pause ends the entry with a notice.
  pstate.buttons.b.pressed[0][B_PAUSE] = 1;
  fendle_controls();
  pstate.buttons.b.pressed[0][B_PAUSE] = 0;
  EXPECT_EQ(fendle_entering_text(), 0);
  EXPECT_STREQ(app.message, "cancelled");
}

TEST_F(FendleUiTest, LetterWheelWrapsBothWays) {
  app.fendle_list_index = 7;
  action_current_fendle_item();
  fendle_list[7].search_state = 3;
  // An empty position turns up to 'a' and down to '9'.
  press(B_UP);
  EXPECT_STREQ(fendle_list[7].search_text, "a");
  fendle_list[7].search_text[0] = 0;
  press(B_DOWN);
  EXPECT_STREQ(fendle_list[7].search_text, "9");
  // Going forward the wheel runs '9', ' ', then 'a'. From '9', 37*3+2 steps is three full turns
  // plus 2 and lands on 'a'.
  spin_letter_wheel(1);
  EXPECT_STREQ(fendle_list[7].search_text, " ");
  spin_letter_wheel(-1);
  EXPECT_STREQ(fendle_list[7].search_text, "9");
  spin_letter_wheel(37 * 3 + 2);
  EXPECT_STREQ(fendle_list[7].search_text, "a");
  // Right moves to the next position, where up again starts at 'a'.
  press(B_RIGHT);
  press(B_UP);
  EXPECT_STREQ(fendle_list[7].search_text, "aa");
  // The wheel holds 37 characters, the count the turn above is based on.
  EXPECT_EQ(strlen(fendle_letter_wheel), 37u);
}

TEST_F(FendleUiTest, FoldersOpenOnlyInsideTheCartsRoot) {
  write(carts("sub/inner/x.k3"), "x");
  app.fendle_list_index = 0;
  fendle_enter();
  ASSERT_EQ(get_fendle_item(0, 0)->kind, FENDLE_KIND_FOLDER);
  // Entering a folder sets current_folder to its path with a trailing '/' and refills the list,
  // with ".." first.
  action_current_fendle_item();
  EXPECT_STREQ(pstate.paths.current_folder, "sub/");
  EXPECT_STREQ(get_fendle_item(0, 0)->title, "..");
  fendle_list[0].cursor = 1;
  action_current_fendle_item();
  EXPECT_STREQ(pstate.paths.current_folder, "sub/inner/");
  EXPECT_STREQ(get_fendle_item(0, 1)->title, "x");
  fendle_list[0].cursor = 0;
  action_current_fendle_item();
  // Two ".." steps climb back to the carts root, where current_folder is "".
  action_current_fendle_item();
  EXPECT_STREQ(pstate.paths.current_folder, "");

  // A ".." at the root, or a name that climbs out, is not entered.
  for (const char *name : {"..", "../..", "sub/../../x", "../carts2"}) {
    clear_fendle_list(0);
    cfendleitem *up = add_fendle_item(0, 0);
    up->kind = FENDLE_KIND_FOLDER;
    strcpy(up->title, name);
    fendle_list[0].cursor = 0;
    action_current_fendle_item();
    EXPECT_STREQ(pstate.paths.current_folder, "") << name;
    EXPECT_EQ(fendle_list[0].count, 1) << name;
  }
}

TEST_F(FendleUiTest, LocalCartThatCannotLoadSaysSo) {
  add_cart(0, "missing", "");
  app.fendle_list_index = 0;
  // A local cart whose file is missing still becomes running_item, but it gets no label and shows
  // the message.
  action_current_fendle_item();
  EXPECT_STREQ(app.message, "could not load");
  EXPECT_STREQ(running_item.title, "missing");
  EXPECT_EQ(running_item.label, nullptr);
}

TEST_F(FendleUiTest, KioskEscapeTogglesTheExitMenu) {
  app.kiosk = 1;
  // In kiosk mode Escape opens the exit menu, and keys such as 'f' are ignored while it is open.
  fendle_keypress(27);
  EXPECT_EQ(app.fendle_exit_menu, 1);
  fendle_keypress('f');  // ignored while the menu is open
  app.fendle_exit_selection = 0;
  press(B_UP);
  // Up from entry 0 wraps to entry 2 of three. O on entry 2 closes the menu, and O on entry 0
  // (down from 2) quits.
  EXPECT_EQ(app.fendle_exit_selection, 2);
  press(B_O);
  EXPECT_EQ(app.fendle_exit_menu, 0);
  app.fendle_exit_menu = 1;
  app.fendle_exit_selection = 2;
  press(B_DOWN);
  press(B_O);
  EXPECT_EQ(vusk_quit, 1);

  // Outside kiosk mode Escape closes a menu level, then the browser.
  app.kiosk = 0;
  app.fendle_exit_menu = 0;
  add_cart(0, "c", "");
  app.fendle_list_index = 0;
  generate_cart_menu(CART_MENU_OPTIONS);
  // Escape steps back through menu levels, options to cart to closed, and one more closes the
  // browser overlay.
  fendle_keypress(27);
  EXPECT_EQ(app.cart_menu, CART_MENU_CART);
  fendle_keypress(27);
  EXPECT_EQ(app.cart_menu, CART_MENU_CLOSED);
  fendle_keypress(27);
  EXPECT_EQ(app.overlay, 0);
}

TEST_F(FendleUiTest, FavouriteKeys) {
  add_cart(2, "one", "one-1");
  app.fendle_list_index = 2;
  fendle_list[2].cursor = 1;
  fendle_keypress('f');
  EXPECT_EQ(fendle_list[1].count, 1);
  app.fendle_list_index = 1;
  // 'f' does not toggle on the favourites list; Backspace (8) removes the favourite under the
  // cursor there.
  fendle_keypress('f');  // not on the favourites list
  EXPECT_EQ(fendle_list[1].count, 1);
  fendle_keypress(8);
  EXPECT_EQ(fendle_list[1].count, 0);
}

TEST_F(FendleUiTest, ScrollEasesTowardTheCursorRow) {
  struct {
    int cursor, first_row, count;
    int64_t from, want;
  } cases[] = {
      // top row 0: target 0x8000; (7 * 0 + 0x8000) / 8 = 4096, then +4096
      {0, 0, 10, 0, 8192},
      // top row max(min(5,1), min(3,4)) = 3: target 21 px + half
      {5, 1, 10, 0, (21 * 65536 + 0x8000) / 8 + 4096},
      // short list: top row min(cursor - 2, count - 6) = -2 loses to min(cursor, first_row) = 1
      {3, 1, 4, 7 * 65536 + 0x8000, 7 * 65536 + 0x8000},
      // coming down from far: eased, then 4096 more, toward the target
      {0, 0, 10, 80 * 65536, (7 * 80 * 65536LL + 0x8000) / 8 - 4096},
      // within 4096 of the target: lands on it, never past
      {0, 0, 10, 0x8000 + 100, 0x8000},
  };
  for (const auto &c : cases) {
    cfendlelist &l = fendle_list[8];  // a spare record: only the numbers count
    l.cursor = c.cursor;
    l.first_row = c.first_row;
    l.count = c.count;
    l.scroll_y = c.from;
    update_list_y(8);
    EXPECT_EQ(l.scroll_y, c.want) << c.cursor << " " << c.from;
  }
  cfendlelist &l = fendle_list[8];
  l.cursor = 9;
  l.first_row = 1;
  l.count = 10;
  l.scroll_y = 0;
  // Cursor 9 gives top row max(min(9, 1), min(7, 4)) = 4. Over 200 steps scroll_y must never pass
  // this target and must end on it exactly.
  int64_t target = 4 * 7 * 65536 + 0x8000;
  for (int i = 0; i < 200; i++) {
    update_list_y(8);
    ASSERT_LE(l.scroll_y, target);
  }
  EXPECT_EQ(l.scroll_y, target);
}

}  // namespace
