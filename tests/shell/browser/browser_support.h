// A fresh per-user folder and carts root for each browser test, the browser
// lists emptied, and list pages written as PNG files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_files.h"

struct cpalette;

namespace k3browsertest {

// One cell of a list page.
struct page_cell {
  int cell;
  std::string line0;  // "lid mid catsub"
  std::string title, author, lid, mid;
  int colour = 0xff000000;  // fills the cell's label square
};

// Writes a list page of the given size with the cells filled in.
void write_list_page(const std::string &path, const std::vector<page_cell> &cells, int width = 1024, int height = 544);

// A display palette whose entries 0..15 and 128..143 are far apart.
cpalette *make_test_palette();

class BrowserTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // The per-user folder + name.
  std::string user(const std::string &name) const;
  // The carts root + name.
  std::string carts(const std::string &name) const;
  void write(const std::string &path, const std::string &text) const;

  k3test::TempDir dir_;
  cpalette *palette_ = nullptr;
  cpalette *saved_palette_ = nullptr;
};

// Destroys every list and its labels; fendle_init runs again afterwards.
void reset_browser();

}  // namespace k3browsertest
