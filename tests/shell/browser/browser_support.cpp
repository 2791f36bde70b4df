/*
 * Gives the browser tests their fixture and helpers: a fake list-page PNG built from cells, a test
 * palette, and a reset of the browser's global lists and running item. SetUp resets the browser,
 * points the config home and carts root at `user/` and `carts/` under the fixture's temp
 * directory, and swaps in the test palette. TearDown undoes these in reverse.
 */
#include "tests/shell/browser/browser_support.h"

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>

#include "console/cstate.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/raster/vusk_bitmap.h"
#include "shell/browser/k3_fendle.h"
#include "shell/capp.h"

namespace k3browsertest {

void write_list_page(const std::string &path, const std::vector<page_cell> &cells, int width, int height) {
  cbitmap *page = vusk_create_bitmap(width, height, 32);
  ASSERT_NE(page, nullptr);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) reinterpret_cast<uint32_t *>(page->rows[y])[x] = 0xff000000u;
  for (const page_cell &c : cells) {
    // Cells sit eight to a row, each 128 pixels wide and 136 tall: 128 rows of colour, then five
    // text rows. For example, cell 9 starts at x 128, y 136.
    int cx = (c.cell % 8) * 128, cy = (c.cell / 8) * 136;
    for (int y = 0; y < 128 && cy + y < height; y++)
      for (int x = 0; x < 128; x++) reinterpret_cast<uint32_t *>(page->rows[cy + y])[cx + x] = (uint32_t)c.colour;
    const std::string *lines[5] = {&c.line0, &c.title, &c.author, &c.lid, &c.mid};
    for (int n = 0; n < 5 && cy + 128 + n < height; n++) {
      uint32_t *row = reinterpret_cast<uint32_t *>(page->rows[cy + 128 + n]) + cx;
      for (size_t i = 0; i < lines[n]->size() && i < 128; i++)
        row[i] = 0xff000000u | (uint32_t)(unsigned char)(*lines[n])[i] << 8;
    }
  }
  ASSERT_EQ(vusk_save_png(path.c_str(), page), 0);
  vusk_destroy_bitmap(page);
}

cpalette *make_test_palette() {
  cpalette *p = vusk_create_palette();
  for (int i = 0; i < 16; i++) {
    for (int k = 0; k < 2; k++) {
      // Entry i and entry 128+i share red i*16; the low entry is pure blue apart from that, the
      // high one pure green.
      int e = k ? 128 + i : i;
      p->rgb[3 * e] = (unsigned char)(i * 16);
      p->rgb[3 * e + 1] = (unsigned char)(k ? 255 : 0);
      p->rgb[3 * e + 2] = (unsigned char)(k ? 0 : 255);
    }
  }
  return p;
}

void reset_browser() {
  for (int i = 0; i < FENDLE_MAX_LISTS; i++) {
    // Only lists that own a buffer are cleared and freed; the memset then zeroes every slot either
    // way.
    if (fendle_list[i].buffer) {
      clear_fendle_list(i);
      vusk_destroy_buffer(fendle_list[i].buffer);
    }
    memset(&fendle_list[i], 0, sizeof fendle_list[i]);
  }
  fendle_lists = 0;
  app.fendle_list_index = FENDLE_LIST_FAVOURITES;
  app.fendle_exit_menu = 0;
  memset(&running_item, 0, sizeof running_item);
}

void BrowserTest::SetUp() {
  reset_browser();
  std::filesystem::create_directories(dir_.path() + "/user");
  std::filesystem::create_directories(dir_.path() + "/carts");
  snprintf(cconfig.home, sizeof cconfig.home, "%s/user/", dir_.path().c_str());
  snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s/carts/", dir_.path().c_str());
  pstate.paths.current_folder[0] = 0;
  app.kiosk = 0;
  saved_palette_ = vusk_palette;
  palette_ = make_test_palette();
  vusk_palette = palette_;
}

void BrowserTest::TearDown() {
  reset_browser();
  // The global palette is restored before the test palette is destroyed, so it never points at
  // freed memory.
  vusk_palette = saved_palette_;
  vusk_destroy_palette(palette_);
  cconfig.home[0] = 0;
  pstate.paths.carts_root[0] = 0;
}

std::string BrowserTest::user(const std::string &name) const { return dir_.path() + "/user/" + name; }

std::string BrowserTest::carts(const std::string &name) const { return dir_.path() + "/carts/" + name; }

void BrowserTest::write(const std::string &path, const std::string &text) const {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace k3browsertest
