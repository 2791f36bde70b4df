// Browser lists: favourites.txt, the local folder, list pages, cache paths,
// labels and the id checks.
#include <string.h>

#include <filesystem>
#include <string>

#include "console/cstate.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_stable.h"
#include "framework/raster/vusk_bitmap.h"
#include "shell/browser/k3_fendle.h"
#include "shell/capp.h"
#include "tests/shell/browser/browser_support.h"

using namespace k3browsertest;

namespace {

// Joins the titles of a list's items with commas in index order, so one string comparison checks
// both which items a list holds and their order; an empty list gives "".
std::string titles(int list) {
  std::string out;
  for (int i = 0; i < fendle_list[list].count; i++) {
    if (i) out += ",";
    out += get_fendle_item(list, i)->title;
  }
  return out;
}

// Packs palette entry e of the current display palette into an opaque 0xAARRGGBB value, reading
// three bytes per entry. Painting a label square with it lets the reader match the pixels back to
// exactly that entry.
uint32_t entry_colour(int e) {
  const unsigned char *c = vusk_palette->rgb + 3 * e;
  return 0xff000000u | (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2];
}

using FavouritesTest = BrowserTest;

// Fields run lid, mid, catsub, author, path, title, split at '|'. Four of the nine lines survive.
// The line without a leading '|' is skipped, and so is the line with neither id nor path. A second
// lid "1234" and a second "local/a.k3" path are dropped, keeping the first. The "../../etc/x" line
// loses its id and then has nothing left.
TEST_F(FavouritesTest, ReadsLinesSanitisesAndDropsRepeatsAndEmptyOnes) {
  write(user("favourites.txt"),
        "|1234                 |0                    |0      |ann              |games/x.k3.png       |x\n"
        "|1234                 |                     |5      |bob              |other.k3             |again\n"
        "not a favourite line\n"
        "|                     |                     |0      |                 |                     |nothing\n"
        "|                     |                     |0      |                 |local/a.k3           |Local A|extra\n"
        "|                     |                     |0      |                 |local/a.k3           |local again\n"
        "|../../etc/x          |                     |0      |                 |                     |bad id\n"
        "|../up                |                     |0      |                 |b.k3                 |bad id, path\n"
        "|mycart-3             |77                   |12     |Ann B!           |                     |T|i\x01tle\n");
  // fendle_init reads favourites.txt into list 1 and sets up every list, so it must run before any
  // item is looked up.
  fendle_init();
  ASSERT_EQ(fendle_lists, 8);
  ASSERT_EQ(fendle_list[1].count, 4) << titles(1);
  const cfendleitem *x = get_fendle_item(1, 0);
  EXPECT_STREQ(x->lid, "1234");
  // In favourites.txt a mid of "0" is read as no mid, while "77" further down is kept.
  EXPECT_STREQ(x->mid, "");
  EXPECT_EQ(x->catsub, 0);
  EXPECT_STREQ(x->author, "ann");
  EXPECT_STREQ(x->path, "games/x.k3.png");
  EXPECT_STREQ(x->title, "x");
  EXPECT_EQ(x->kind, FENDLE_KIND_CART);
  // The lid makes this a board cart, so it gets the board-cart icon even though its path ends in
  // ".k3.png".
  EXPECT_EQ(x->icon, FENDLE_ICON_BBS_CART);

  const cfendleitem *a = get_fendle_item(1, 1);
  EXPECT_STREQ(a->lid, "");
  EXPECT_STREQ(a->path, "local/a.k3");
  // The title is lowercased, and the "|extra" field after it is ignored.
  EXPECT_STREQ(a->title, "local a");
  EXPECT_EQ(a->icon, FENDLE_ICON_CART);

  // The bad id is no id: the line keeps only its path.
  const cfendleitem *b = get_fendle_item(1, 2);
  EXPECT_STREQ(b->lid, "");
  EXPECT_STREQ(b->path, "b.k3");

  const cfendleitem *m = get_fendle_item(1, 3);
  EXPECT_STREQ(m->lid, "mycart-3");
  EXPECT_STREQ(m->mid, "77");
  EXPECT_EQ(m->catsub, 12);
  // Author "Ann B!" is lowercased and its space and '!' become '_'.
  EXPECT_STREQ(m->author, "ann_b_");
  EXPECT_STREQ(m->title, "t");  // the title ends at the next '|'
}

TEST_F(FavouritesTest, SaveWritesTheFixedColumnsAndReadsBackTheSame) {
  write(user("favourites.txt"),
        "|1234 |0 |3 |ann |games/x.k3.png |the x\n"
        "| | |0 | |local/a.k3 |a\n");
  fendle_init();
  ASSERT_EQ(fendle_list[1].count, 2);
  // Entries other than carts are not written.
  cfendleitem *header = add_fendle_item(1, 0);
  header->kind = FENDLE_KIND_UPDATE;
  strcpy(header->title, "[update]");
  save_fendle_favourites();
  EXPECT_EQ(k3test::read_file(user("favourites.txt")),
            "|1234                 |                     |3      |ann              |games/x.k3.png       |the x\n"
            "|                     |                     |0      |                 |local/a.k3           |a\n");
  // Reloading replaces list 1 from the file, so the "[update]" entry is gone and the count is back
  // to 2.
  reload_favourites();
  ASSERT_EQ(fendle_list[1].count, 2);
  EXPECT_STREQ(get_fendle_item(1, 0)->title, "the x");
  EXPECT_EQ(get_fendle_item(1, 0)->catsub, 3);
  EXPECT_STREQ(get_fendle_item(1, 1)->path, "local/a.k3");
}

TEST_F(FavouritesTest, MissingFileGivesAnEmptyListAndNothingIsWrittenBeforeReading) {
  // With no lists read yet, saving writes no file at all rather than an empty one.
  save_fendle_favourites();  // no lists yet
  EXPECT_FALSE(std::filesystem::exists(user("favourites.txt")));
  fendle_init();
  EXPECT_EQ(fendle_list[1].count, 0);
  // Favourites (list 1) is the list shown first after init, even when it is empty.
  EXPECT_EQ(app.fendle_list_index, 1);
}

TEST_F(FavouritesTest, ToggleAddsAndRemovesAndMarksOtherLists) {
  fendle_init();
  // With no ids, the title comes from the file name: the folder and the ".k3.png" are cut and the
  // case is kept. The path's ".png" gives the PNG-cart icon.
  cfendleitem *added = fendle_toggle_favourite_0("", "games/Cool Game.k3.png");
  ASSERT_NE(added, nullptr);
  EXPECT_STREQ(added->title, "Cool Game");
  EXPECT_EQ(added->kind, FENDLE_KIND_CART);
  EXPECT_EQ(added->icon, FENDLE_ICON_PNG_CART);
  EXPECT_TRUE(is_favourite("", "games/Cool Game.k3.png"));
  // A path match needs the favourite to have no ids.
  EXPECT_FALSE(is_favourite("", "games/other.k3"));
  EXPECT_EQ(fendle_toggle_favourite_0("", "games/Cool Game.k3.png"), nullptr);
  EXPECT_EQ(fendle_list[1].count, 0);
  // Bad ids and paths that would break the file are not added.
  EXPECT_EQ(fendle_toggle_favourite_0("../x", ""), nullptr);
  EXPECT_EQ(fendle_toggle_favourite_0("", "a|b.k3"), nullptr);
  EXPECT_EQ(fendle_list[1].count, 0);

  // Toggling the current item of a bulletin-board list copies it with its
  // label, saves the label and the file, and marks the item.
  cfendleitem *it = add_fendle_item(2, 0);
  it->kind = FENDLE_KIND_CART;
  strcpy(it->lid, "abc-2");
  strcpy(it->title, "abc");
  it->label = vusk_create_bitmap(128, 128, 8);
  it->label->rows[5][5] = 130;
  app.fendle_list_index = 2;
  fendle_list[2].cursor = 1;  // past the header entry
  fendle_toggle_favourite();
  ASSERT_EQ(fendle_list[1].count, 1);
  const cfendleitem *fav = get_fendle_item(1, 0);
  EXPECT_STREQ(fav->title, "abc");
  ASSERT_NE(fav->label, nullptr);
  // The favourite gets its own copy of the label, so each list can free its own label.
  EXPECT_NE(fav->label, it->label);
  EXPECT_EQ(fav->label_map[2], 130);  // colour 2 was free for extended 130
  EXPECT_EQ(get_fendle_item(2, 1)->favourite, 1);
  // The label is written under bbs/labels/ with the lid as the file name, and the favourites file
  // is saved right away.
  EXPECT_TRUE(std::filesystem::exists(user("bbs/labels/abc-2.png")));
  EXPECT_NE(k3test::read_file(user("favourites.txt")).find("|abc-2 "), std::string::npos);

  // Toggling again removes it; the mark and the file follow.
  fendle_toggle_favourite();
  EXPECT_EQ(fendle_list[1].count, 0);
  EXPECT_EQ(get_fendle_item(2, 1)->favourite, 0);
  EXPECT_EQ(k3test::read_file(user("favourites.txt")), "");
}

TEST_F(FavouritesTest, InGameToggleCopiesTheRunningItem) {
  fendle_init();
  // The in-game toggle copies title, author and ids from running_item, which is the cart now
  // playing, not from any list entry.
  strcpy(running_item.title, "running");
  strcpy(running_item.author, "ann");
  strcpy(running_item.lid, "r-1");
  fendle_toggle_favourite_ingame("r-1", "");
  ASSERT_EQ(fendle_list[1].count, 1);
  EXPECT_STREQ(get_fendle_item(1, 0)->title, "running");
  EXPECT_STREQ(get_fendle_item(1, 0)->author, "ann");
  EXPECT_NE(k3test::read_file(user("favourites.txt")).find("|r-1 "), std::string::npos);
  fendle_toggle_favourite_ingame("r-1", "");
  EXPECT_EQ(fendle_list[1].count, 0);
}

TEST_F(FavouritesTest, InGameToggleBeforeTheListsExistKeepsTheRunningItem) {
  // A cart loaded by id before the browser was ever opened: the toggle sets
  // up the lists itself and must still mark that cart.
  ASSERT_EQ(fendle_lists, 0);
  strcpy(running_item.title, "running");
  strcpy(running_item.author, "ann");
  strcpy(running_item.lid, "r-1");
  fendle_toggle_favourite_ingame(running_item.lid, running_item.path);
  ASSERT_EQ(fendle_list[1].count, 1);
  EXPECT_STREQ(get_fendle_item(1, 0)->lid, "r-1");
  EXPECT_STREQ(get_fendle_item(1, 0)->title, "running");
  EXPECT_STREQ(running_item.lid, "r-1");
  EXPECT_NE(k3test::read_file(user("favourites.txt")).find("|r-1 "), std::string::npos);
}

using LocalListTest = BrowserTest;

TEST_F(LocalListTest, SubfolderStartsWithUpThenFoldersThenCartsByTitle) {
  // Of the sub/ files, "notes.txt" and ".hidden.k3" are not listed, while "c.k3.bak" is listed
  // under the title "c". The "keep" files only make the -x, zdir and adir folders.
  for (const char *f : {"sub/b.k3", "sub/A.k3.png", "sub/c.k3.bak", "sub/.hidden.k3", "sub/notes.txt", "sub/-x/keep",
                        "sub/zdir/keep", "sub/adir/keep", "top.k3"})
    write(carts(f), "x");
  fendle_init();
  strcpy(pstate.paths.current_folder, "sub/");
  fendle_enter();
  // ".." comes first, then folders by name ("-x" before "adir"), then carts by title.
  EXPECT_EQ(titles(0), "..,-x,adir,zdir,A,b,c");
  const cfendleitem *up = get_fendle_item(0, 0);
  EXPECT_EQ(up->kind, FENDLE_KIND_FOLDER);
  EXPECT_EQ(up->icon, FENDLE_ICON_UP);
  EXPECT_EQ(get_fendle_item(0, 2)->icon, FENDLE_ICON_FOLDER);
  EXPECT_STREQ(get_fendle_item(0, 4)->path, "sub/A.k3.png");
  EXPECT_EQ(get_fendle_item(0, 4)->icon, FENDLE_ICON_PNG_CART);
  EXPECT_EQ(get_fendle_item(0, 5)->icon, FENDLE_ICON_CART);

  // At the root there is no "..", and entering again does not pile up.
  pstate.paths.current_folder[0] = 0;
  fendle_enter();
  // Each fendle_enter clears list 0 before filling it, so two calls still give two entries.
  fendle_enter();
  EXPECT_EQ(titles(0), "sub,top");
}

TEST_F(LocalListTest, MarksFavouritesAndOrdersEqualTitlesLaterFirst) {
  write(carts("x.k3"), "x");
  write(carts("x.k3.png"), "x");
  // x.k3 and x.k3.png both get the title "x", but only the entry whose path matches the
  // favourite's path is marked.
  write(user("favourites.txt"), "| | |0 | |x.k3.png |x\n");
  fendle_init();
  app.fendle_list_index = 0;
  fendle_enter();
  ASSERT_EQ(fendle_list[0].count, 2);
  int fav = 0;
  for (int i = 0; i < 2; i++) fav += get_fendle_item(0, i)->favourite;
  EXPECT_EQ(fav, 1);
  EXPECT_EQ(get_fendle_item(0, find_item_index(0, "", "x.k3.png"))->favourite, 1);

  cfendleitem a{}, b{};
  strcpy(a.title, "same");
  strcpy(b.title, "same");
  // Copying both items into one array fixes their order in memory. With equal titles,
  // compare_alphabetical ranks pair[0] after pair[1].
  cfendleitem pair[2] = {a, b};
  EXPECT_GT(compare_alphabetical(&pair[0], &pair[1]), 0);
  // A folder sorts before a cart whatever the titles, in both argument orders.
  pair[1].kind = FENDLE_KIND_FOLDER;
  EXPECT_GT(compare_alphabetical(&pair[0], &pair[1]), 0);
  EXPECT_LT(compare_alphabetical(&pair[1], &pair[0]), 0);
}

using ListPageTest = BrowserTest;

TEST_F(ListPageTest, TwoFilledCellsGiveHeaderAndTwoEntries) {
  fendle_init();
  std::string page = user("bbs/new.pip.png");
  std::filesystem::create_directories(user("bbs"));
  // Line0 holds "lid-number mid catsub". Cell 0 has lid text "first-2" and is painted with
  // standard entry 3. Cell 1's title holds a '|' and its square uses extended entry 132. Cell 20
  // lies far past the first two.
  write_list_page(page, {{0, "55 66 3", "First Game", "Ann", "first-2", "", (int)entry_colour(3)},
                         {1, "77 0 1", "Second|one", "bob", "", "", (int)entry_colour(128 + 4)},
                         {20, "88 0 0", "Late", "cy", "", ""}});
  // The third argument 0 replaces the list instead of appending. Return 0 means read; other tests
  // show 1 for a missing or unreadable file and 2 for a wrong page size.
  EXPECT_EQ(populate_fendle_list_from_png_file(2, page.c_str(), 0), 0);
  // The empty cells in between do not stop the reading.
  ASSERT_EQ(fendle_list[2].count, 4) << titles(2);
  // first_row 1 marks the "[update]" header as the row before the first cart.
  EXPECT_EQ(fendle_list[2].first_row, 1);
  const cfendleitem *h = get_fendle_item(2, 0);
  EXPECT_STREQ(h->title, "[update]");
  EXPECT_EQ(h->kind, FENDLE_KIND_UPDATE);
  EXPECT_EQ(h->icon, FENDLE_ICON_ENTRY);
  EXPECT_EQ(h->label, nullptr);

  const cfendleitem *a = get_fendle_item(2, 1);
  EXPECT_STREQ(a->title, "first game");
  EXPECT_STREQ(a->author, "ann");
  EXPECT_STREQ(a->lid, "first-2");
  EXPECT_STREQ(a->mid, "66");
  EXPECT_EQ(a->catsub, 3);
  EXPECT_EQ(a->kind, FENDLE_KIND_CART);
  ASSERT_NE(a->label, nullptr);
  EXPECT_EQ(a->label->rows[0][0], 3);
  // The square painted with entry 3 gives a 128x128 label filled with index 3.
  EXPECT_EQ(a->label->rows[127][127], 3);

  const cfendleitem *b = get_fendle_item(2, 2);
  EXPECT_STREQ(b->title, "second_one");
  // With empty lid text, the lid is the first number of line0, "77", and the mid "0" is kept as
  // text here.
  EXPECT_STREQ(b->lid, "77");  // the lid number stands in
  EXPECT_STREQ(b->mid, "0");
  ASSERT_NE(b->label, nullptr);
  EXPECT_EQ(b->label->rows[64][64], 132);
  // Extended colour 132 is given standard slot 4: label_map_ext[4] names the slot, and
  // label_map[4] holds the display colour drawn there.
  EXPECT_EQ(b->label_map_ext[4], 4);
  EXPECT_EQ(b->label_map[4], 132);
  EXPECT_EQ(get_fendle_item(2, 3)->lid, std::string("88"));
}

TEST_F(ListPageTest, FullPageEndsWithLoadMoreAndAnAppendedPageReplacesIt) {
  fendle_init();
  std::vector<page_cell> full;
  for (int i = 0; i < 32; i++)
    full.push_back({i, std::to_string(100 + i) + " 0 0", "t" + std::to_string(i), "a", "", ""});
  std::string page = dir_.file("page.png");
  write_list_page(page, full);
  ASSERT_EQ(populate_fendle_list_from_png_file(3, page.c_str(), 0), 0);
  // 34 = the "[update]" header + 32 carts + a "[load more]" entry, added because every cell was
  // filled.
  ASSERT_EQ(fendle_list[3].count, 34);
  const cfendleitem *more = get_fendle_item(3, 33);
  EXPECT_STREQ(more->title, "[load more]");
  EXPECT_EQ(more->kind, FENDLE_KIND_LOAD_MORE);
  ASSERT_NE(more->label, nullptr);

  std::string last = dir_.file("last.png");
  write_list_page(last, {{0, "500 0 0", "end", "a", "", ""}});
  // Appending (third argument 1) puts the new page's items where "[load more]" was. One cell
  // replaces it, so the count stays 34, and a page that is not full adds no new "[load more]".
  ASSERT_EQ(populate_fendle_list_from_png_file(3, last.c_str(), 1), 0);
  EXPECT_EQ(fendle_list[3].count, 34);
  EXPECT_STREQ(get_fendle_item(3, 33)->title, "end");
  EXPECT_EQ(fendle_list[3].first_row, 0);

  // Appending with no page changes nothing.
  EXPECT_EQ(populate_fendle_list_from_png_file(3, dir_.file("none.png").c_str(), 1), 1);
  EXPECT_EQ(fendle_list[3].count, 34);
}

TEST_F(ListPageTest, WrongSizeAndMissingPagesLeaveTheHeaderAlone) {
  fendle_init();
  // fendle_init found no cached pages: each bulletin-board list holds its
  // header; the search list's is "[search]".
  EXPECT_EQ(titles(2), "[update]");
  EXPECT_EQ(titles(7), "[search]");
  EXPECT_EQ(get_fendle_item(7, 0)->kind, FENDLE_KIND_SEARCH);
  EXPECT_EQ(titles(0), "");
  EXPECT_EQ(titles(1), "");

  std::string good = dir_.file("good.png");
  write_list_page(good, {{0, "1 0 0", "one", "a", "", ""}});
  ASSERT_EQ(populate_fendle_list_from_png_file(4, good.c_str(), 0), 0);
  EXPECT_EQ(titles(4), "[update],one");

  std::string small = dir_.file("small.png");
  // One pixel short in height: the page is refused with 2, and the list falls back to just its
  // header.
  write_list_page(small, {{0, "1 0 0", "one", "a", "", ""}}, 1024, 543);
  EXPECT_EQ(populate_fendle_list_from_png_file(4, small.c_str(), 0), 2);
  EXPECT_EQ(titles(4), "[update]");

  // A missing page leaves a filled list as it is.
  ASSERT_EQ(populate_fendle_list_from_png_file(4, good.c_str(), 0), 0);
  // A missing file returns 1 and leaves the list it found untouched.
  EXPECT_EQ(populate_fendle_list_from_png_file(4, dir_.file("gone.png").c_str(), 0), 1);
  EXPECT_EQ(titles(4), "[update],one");

  // Not a picture at all.
  write(dir_.file("junk.png"), "not a png");
  EXPECT_EQ(populate_fendle_list_from_png_file(5, dir_.file("junk.png").c_str(), 0), 1);
  EXPECT_EQ(titles(5), "[update]");
}

TEST_F(ListPageTest, FavouritesKeepTheirItemsAndGetNoHeader) {
  // A favourite with lid "keep" and title "kept".
  write(user("favourites.txt"), "|keep | |0 | | |kept\n");
  fendle_init();
  std::string page = dir_.file("fav.png");
  write_list_page(page, {{0, "9 0 0", "nine", "a", "", ""}});
  ASSERT_EQ(populate_fendle_list_from_png_file(1, page.c_str(), 0), 0);
  // On the favourites list a page appends after the items already there, and no header is added,
  // so first_row stays 0.
  EXPECT_EQ(titles(1), "kept,nine");
  EXPECT_EQ(fendle_list[1].first_row, 0);
}

TEST_F(ListPageTest, HostileTextsBecomeNoIds) {
  fendle_init();
  std::string page = dir_.file("bad.png");
  // The lid text has "../" and the mid text has '/', so both are refused and the numbers in line0
  // are used: lid 42, mid 7. Cell 1's line0 "zz" holds no numbers, so that cell is not read.
  write_list_page(page, {{0, "42 7 0", "t", "a", "../../../etc/passwd", "a/b"}, {1, "zz", "skipped", "", "", ""}});
  ASSERT_EQ(populate_fendle_list_from_png_file(2, page.c_str(), 0), 0);
  ASSERT_EQ(fendle_list[2].count, 2);
  EXPECT_STREQ(get_fendle_item(2, 1)->lid, "42");
  EXPECT_STREQ(get_fendle_item(2, 1)->mid, "7");
}

using CachePathTest = BrowserTest;

// An id with letters goes to bbs/carts. An id of digits goes to bbs/<id / 10000>: 987 → 0, 123456
// → 12, 123456789 → 12345. nfo 1 names the info file "temp-<id>.nfo" instead of the cart. An
// 11-digit id, an empty id or one failing the id check gives "".
TEST_F(CachePathTest, CartAndInfoFilesPerIdKind) {
  struct {
    const char *lid;
    int nfo;
    std::string want;  // below the per-user folder; empty: none
  } cases[] = {
      {"mycart-3", 0, "bbs/carts/mycart-3.k3.png"},
      {"mycart-3", 1, "bbs/carts/temp-mycart-3.nfo"},
      {"987", 0, "bbs/0/987.k3.png"},
      {"987", 1, "bbs/0/temp-987.nfo"},
      {"123456", 0, "bbs/12/123456.k3.png"},
      {"123456789", 0, "bbs/12345/123456789.k3.png"},
      {"12345678901", 0, ""},
      {"", 0, ""},
      {"../x", 0, ""},
      {"a/b", 1, ""},
      {"a b", 0, ""},
  };
  for (const auto &c : cases) {
    std::string got = get_bbs_cart_filename_ex(c.lid, c.nfo);
    EXPECT_EQ(got, c.want.empty() ? "" : user(c.want)) << c.lid;
  }
  // Working out a path creates its folder, here bbs/carts and bbs/12.
  EXPECT_TRUE(std::filesystem::is_directory(user("bbs/carts")));
  EXPECT_TRUE(std::filesystem::is_directory(user("bbs/12")));
  // get_bbs_cart_filename and get_bbs_cart_filename_nfo call the same path rule with nfo 0 and 1.
  EXPECT_EQ(std::string(get_bbs_cart_filename("987")), user("bbs/0/987.k3.png"));
  EXPECT_EQ(std::string(get_bbs_cart_filename_nfo("abc")), user("bbs/carts/temp-abc.nfo"));
}

TEST_F(CachePathTest, IdCheck) {
  struct {
    const char *lid;
    int ok;
  } cases[] = {{"abc", 1}, {"ABC_09-x", 1}, {"mycart-3", 1}, {"", 0},    {"a.b", 0},        {"../a", 0},
               {"a/b", 0}, {"a b", 0},      {"a%2f", 0},     {"a\n", 0}, {"1234567890", 0}, {"123456789", 1}};
  for (const auto &c : cases) EXPECT_EQ(is_valid_lid(c.lid), c.ok) << c.lid;
  EXPECT_EQ(is_valid_lid(std::string(127, 'a').c_str()), 1);
  EXPECT_EQ(is_valid_lid(std::string(128, 'a').c_str()), 0);
  EXPECT_EQ(is_valid_lid(nullptr), 0);
}

using TextHelperTest = BrowserTest;

TEST_F(TextHelperTest, SanitisersAndSmallHelpers) {
  char t[64] = "Hello|W\x03orld   ";
  // Lowercases, turns '|' into '_' and the control byte into a space, and trims the trailing
  // spaces.
  sanitise_title_string(t);
  EXPECT_STREQ(t, "hello_w orld");
  char a[64] = "Ann.B-Longer-Than-Sixteen  ";
  // Lowercases, turns '.', '-' and spaces into '_', and cuts to 16 characters: "ann_b_longer_tha".
  sanitise_author_string(a);
  EXPECT_STREQ(a, "ann_b_longer_tha");
  char c[16] =
      "AB\x01"
      "c";
  clean_kuvo3_string(c);
  EXPECT_STREQ(c, "ab c");
  // Cuts a trailing "-<number>" from a lid; a lid without one comes back unchanged.
  EXPECT_STREQ(strip_lid_version("mycart-3"), "mycart");
  EXPECT_STREQ(strip_lid_version("plain"), "plain");

  cfendleitem it{};
  // The title is the file name without folder and ".k3.png", with its case kept. It is set only
  // while the title is empty.
  get_title_from_filename(&it, "games/Jump.k3.png");
  EXPECT_STREQ(it.title, "Jump");
  get_title_from_filename(&it, "games/other.k3");
  EXPECT_STREQ(it.title, "Jump");  // a title is kept

  it.kind = FENDLE_KIND_UPDATE;
  it.icon = 178;
  // Non-cart kinds keep the icon already stored in the item; a cart with a mid gets the board-cart
  // icon.
  EXPECT_EQ(get_icon_for_item(&it), 178);
  it.kind = FENDLE_KIND_CART;
  strcpy(it.mid, "5");
  EXPECT_EQ(get_icon_for_item(&it), FENDLE_ICON_BBS_CART);

  unsigned char px[4 * 130] = {};
  const char *s = "hi there";
  // Each character sits in the first byte of a 4-byte pixel; reading stops at a zero byte.
  for (size_t i = 0; i < strlen(s); i++) px[4 * i] = (unsigned char)s[i];
  EXPECT_STREQ(get_string_from_rgb(px), "hi there");
  for (int i = 0; i < 130; i++) px[4 * i] = 'x';
  // 130 filled pixels give at most 128 characters.
  EXPECT_EQ(strlen(get_string_from_rgb(px)), 128u);

  // Before any list exists, and for an index out of range, get_fendle_item returns
  // dummy_fendle_item rather than null.
  cfendleitem *d = get_fendle_item(0, 5);  // no lists yet
  EXPECT_EQ(d, &dummy_fendle_item);
  EXPECT_EQ(d->kind, 0);
}

TEST_F(TextHelperTest, InfoFileFillsAnItem) {
  // The .nfo file holds "key: value" lines read as a stable config.
  write(dir_.file("cart.nfo"), "title: The Game|X\nauthor: Ann B\nlid: game-4\nmid: 0\ncatsub: 3\n");
  cstable *info = vusk_load_stable_config(dir_.file("cart.nfo").c_str());
  ASSERT_NE(info, nullptr);
  cfendleitem it{};
  strcpy(it.path, "old");
  // Title and author are cleaned like list text. A mid of "0" becomes "", the old path is cleared
  // and the kind becomes cart.
  set_item_from_nfo(&it, info);
  EXPECT_STREQ(it.title, "the game_x");
  EXPECT_STREQ(it.author, "ann_b");
  EXPECT_STREQ(it.lid, "game-4");
  EXPECT_STREQ(it.mid, "");
  EXPECT_STREQ(it.path, "");
  EXPECT_EQ(it.catsub, 3);
  EXPECT_EQ(it.kind, FENDLE_KIND_CART);
  set_running_item_from_nfo(info);
  EXPECT_STREQ(running_item.lid, "game-4");
  vusk_destroy_stable(info);

  write(dir_.file("bad.nfo"), "lid: ../../x\ncatsub: many\n");
  info = vusk_load_stable_config(dir_.file("bad.nfo").c_str());
  // Fields missing from the file are cleared. A lid failing the id check becomes "", and a catsub
  // that is not a number becomes 0.
  set_item_from_nfo(&it, info);
  EXPECT_STREQ(it.lid, "");
  EXPECT_STREQ(it.title, "");
  EXPECT_EQ(it.catsub, 0);
  vusk_destroy_stable(info);
  set_item_from_nfo(&it, nullptr);  // nothing happens
}

using LabelTest = BrowserTest;

TEST_F(LabelTest, PaletteChoosesFreeOrLeastUsedStandardColours) {
  cfendleitem it{};
  it.label = vusk_create_bitmap(128, 128, 8);
  cbitmap *l = it.label;
  // The label is mostly colour 5; row 0 then uses every other standard colour 3 times, except 7
  // and 9 once.
  for (int y = 0; y < 128; y++) memset(l->rows[y], 5, 128);
  // Every standard colour is in use: 5 most, 7 and 9 least.
  int x = 0;
  for (int c = 0; c < 16; c++) {
    if (c == 5) continue;
    int n = (c == 7 || c == 9) ? 1 : 3;
    for (int k = 0; k < n; k++) l->rows[0][x++] = (unsigned char)c;
  }
  l->rows[1][0] = 128;
  l->rows[1][1] = 129;
  l->rows[1][2] = 132;  // then the lowest of the three-times colours
  // Each extended colour in the label takes a free standard slot, or else the least-used one: 128
  // → 7, 129 → 9. Once those are taken, 132 → 0, the lowest of the colours used three times. Slots
  // not taken map to themselves (4 → 4, 15 → 15).
  extract_label_palette(&it);
  EXPECT_EQ(it.label_map_ext[0], 7);
  EXPECT_EQ(it.label_map[7], 128);
  EXPECT_EQ(it.label_map_ext[1], 9);
  EXPECT_EQ(it.label_map[9], 129);
  EXPECT_EQ(it.label_map_ext[4], 0);
  EXPECT_EQ(it.label_map[0], 132);
  EXPECT_EQ(it.label_map[4], 4);
  EXPECT_EQ(it.label_map[15], 15);

  // Maps already set are kept.
  l->rows[2][0] = 140;
  extract_label_palette(&it);
  EXPECT_EQ(it.label_map_ext[12], 0);
  vusk_destroy_bitmap(it.label);

  cfendleitem none{};
  // An item without a label is left as it was, so its map keeps its zero values.
  extract_label_palette(&none);
  EXPECT_EQ(none.label_map[1], 0);
}

TEST_F(LabelTest, LabelsFolderServesCartsNotCached) {
  // No label file exists for "nothing", and "../x" fails the id check, so both give null.
  EXPECT_EQ(create_label_from_cart_lid("nothing"), nullptr);
  EXPECT_EQ(create_label_from_cart_lid("../x"), nullptr);

  cfendleitem it{};
  strcpy(it.lid, "lab-1");
  it.label = vusk_create_bitmap(128, 128, 8);
  for (int y = 0; y < 128; y++) memset(it.label->rows[y], 9, 128);
  save_bbs_cart_label(&it);
  ASSERT_TRUE(std::filesystem::exists(user("bbs/labels/lab-1.png")));
  auto size = std::filesystem::file_size(user("bbs/labels/lab-1.png"));
  // An existing label file is kept.
  for (int y = 0; y < 128; y++) memset(it.label->rows[y], 2, 128);
  // The second save with new pixels does not rewrite the file, as its size shows.
  save_bbs_cart_label(&it);
  EXPECT_EQ(std::filesystem::file_size(user("bbs/labels/lab-1.png")), size);
  vusk_destroy_bitmap(it.label);

  // The label is read back from bbs/labels as a 128-wide 8-bit bitmap holding the first save's
  // colour 9.
  cbitmap *label = create_label_from_cart_lid("lab-1");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->width, 128);
  EXPECT_EQ(label->bpp, 8);
  EXPECT_EQ(label->rows[60][60], 9);
  vusk_destroy_bitmap(label);

  cfendleitem bad{};
  strcpy(bad.lid, "../../oops");
  bad.label = vusk_create_bitmap(128, 128, 8);
  // A lid failing the id check gets no file; no PNG appears above the labels folder.
  save_bbs_cart_label(&bad);
  vusk_destroy_bitmap(bad.label);
  EXPECT_FALSE(std::filesystem::exists(user("oops.png")));
}

}  // namespace
