// Pictures of small 8-bit bitmaps as text: one character a pixel, '.' for
// colour 0 and a hexadecimal digit for the others; expected pictures live in
// named sections ("== name") of files under data/.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "framework/raster/vusk_bitmap.h"

namespace k3grid {

inline std::string picture(const cbitmap *b) {
  std::string s;
  for (int y = 0; y < b->height; y++) {
    for (int x = 0; x < b->width; x++) {
      const int c = b->rows[y][x];
      s += c == 0 ? '.' : c < 16 ? "0123456789abcdef"[c] : '*';
    }
    s += '\n';
  }
  return s;
}

inline void set_picture(cbitmap *b, const std::string &text) {
  std::istringstream in(text);
  std::string line;
  for (int y = 0; y < b->height && std::getline(in, line); y++)
    for (int x = 0; x < b->width && x < static_cast<int>(line.size()); x++) {
      const char ch = line[x];
      b->rows[y][x] = static_cast<unsigned char>(ch == '.' ? 0 : std::stoi(std::string(1, ch), nullptr, 16));
    }
}

// Sections of one grid file, by name.
inline std::map<std::string, std::string> load(const std::string &file) {
  std::map<std::string, std::string> out;
  std::ifstream in(std::string(K3_TEST_DATA_DIR) + "/" + file);
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) {
      name = line.substr(3);
      out[name];
    } else if (!name.empty() && !line.empty()) {
      out[name] += line + "\n";
    }
  }
  return out;
}

// Compares with the named section; with K3_PRINT_GRIDS set in the
// environment, prints the section as drawn so that a new case can be
// reviewed and added.
inline void expect_picture(const std::map<std::string, std::string> &grids, const std::string &name, const cbitmap *b) {
  const std::string got = picture(b);
  if (std::getenv("K3_PRINT_GRIDS")) std::printf("== %s\n%s\n", name.c_str(), got.c_str());
  auto it = grids.find(name);
  ASSERT_NE(it, grids.end()) << "no grid named " << name << "; drawn:\n" << got;
  EXPECT_EQ(got, it->second) << name;
}

}  // namespace k3grid
