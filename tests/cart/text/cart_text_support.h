// Helpers shared by the text cart tests: carts from strings, carts to
// strings, a filled-in cart and a scratch folder.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/test_files.h"

struct ccart;

std::string cart_to_text(ccart *cart);
ccart *cart_from_text(const std::string &text);
// A cart with code (glyphs included), sprites, map, flags, effects, music
// and a label, all set from a seed.
ccart *make_full_cart(unsigned seed);
// Empty string when every field matches, else the first difference.
std::string cart_difference(const ccart *a, const ccart *b);

using k3test::read_file;
using k3test::write_file;

// A fresh folder under the system temporary folder, removed afterwards.
struct scratch_dir {
  scratch_dir();
  ~scratch_dir();
  std::string path(const std::string &name) const { return (dir / name).string(); }
  std::filesystem::path dir;
};
