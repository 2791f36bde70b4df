// The player run headless takes a screenshot and records a GIF through a
// cart's extcmd(); the files are read with tools outside the player (a
// zlib/struct PNG reader in Python, giflib's giftext and gifbuild) and their
// pixels compared with what the cart drew, in the colours of data.pod.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/raster/vusk_bitmap.h"
#include "tests/support/test_files.h"

namespace {

// Standard output of a shell command, and its exit status.
std::string run(const std::string &command, int *status = nullptr) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// The display palette data.pod gives the player, as RRGGBB texts.
std::vector<std::string> display_palette() {
  std::vector<std::string> colours;
  cpod *data = vusk_load_pod(K3_BIN_DIR "/data.pod");
  if (!data) return colours;
  auto *f = static_cast<cfile *>(cpod_get_item(data, 1, VUSK_TYPE_FILE));
  cpod *interface_pod = nullptr;
  if (f) {
    f->pos = 0;
    interface_pod = vusk_load_pod_file(f);
  }
  auto *pal = interface_pod ? static_cast<cpalette *>(cpod_get_item(interface_pod, 1, VUSK_TYPE_PALETTE)) : nullptr;
  for (int i = 0; pal && i < 256; i++) {
    char hex[8];
    snprintf(hex, sizeof hex, "%02x%02x%02x", pal->rgb[3 * i], pal->rgb[3 * i + 1], pal->rgb[3 * i + 2]);
    colours.push_back(hex);
  }
  vusk_destroy_pod(interface_pod);
  vusk_destroy_pod(data);
  return colours;
}

class PlayerCapture : public ::testing::Test {
protected:
  void SetUp() override {
    palette = display_palette();
    ASSERT_EQ(palette.size(), 256u) << "data.pod palette missing";
    int status = -1;
    std::string out = run("HOME='" + home.path() +
                              "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " K3_BIN_DIR
                              "/kuvo3_dyn -x " K3_TEST_DATA_DIR "/capture.k3 -desktop '" +
                              desk.path() + "' 2>/dev/null",
                          &status);
    ASSERT_EQ(status, 0) << out;
  }
  k3test::TempDir home, desk;
  std::vector<std::string> palette;
};

// The cart drew colour 8 over the top-left 64x64 on black, and one pixel of
// colour 7 at (100, 100); the screenshot is 4 times the size.
TEST_F(PlayerCapture, ScreenshotHoldsTheScreenScaledWithBlackOpaque) {
  std::string out = run("python3 " K3_TEST_DATA_DIR "/png_pixels.py '" + desk.file("kuvo-3_000.png") +
                        "' 0,0 255,255 256,0 0,256 400,400 403,403 404,404 399,400 511,511");
  std::istringstream in(out);
  std::string word;
  int w = 0, h = 0, colours = 0;
  in >> word >> w >> h >> word >> colours;
  EXPECT_EQ(w, 512) << out;
  EXPECT_EQ(h, 512) << out;
  EXPECT_EQ(colours, 3) << out;
  const std::string red = palette[8] + "ff", white = palette[7] + "ff", black = palette[16] + "ff";
  const std::string expected[] = {red, red, black, black, white, white, black, black, black};
  for (const std::string &e : expected) {
    ASSERT_TRUE(in >> word) << out;
    EXPECT_EQ(word, e) << out;
  }
}

// Ten frames of a 4x4 block of colour 12 stepping right on colour 1, at the
// default scale of 3: the first frame whole, the rest only what moved.
TEST_F(PlayerCapture, GifHoldsTheRecordedFramesWithUnchangedPixelsTransparent) {
  const std::string gif = desk.file("kuvo-3_0.gif");
  int status = -1;
  std::string text = run("giftext '" + gif + "'", &status);
  ASSERT_EQ(status, 0) << "giftext missing or failed (giflib-tools)\n" << text;
  EXPECT_NE(text.find("Width = 384, Height = 384"), std::string::npos) << text;
  EXPECT_NE(text.find("Transparent Index: 17"), std::string::npos) << text;
  EXPECT_NE(text.find("DelayTime: 3"), std::string::npos) << text;

  std::string dump = run("gifbuild -d '" + gif + "'", &status);
  ASSERT_EQ(status, 0) << "gifbuild missing or failed (giflib-tools)";
  EXPECT_NE(dump.find("netscape loop 0"), std::string::npos);
  // The screen map names index i by the character it uses in the rows.
  EXPECT_NE(dump.find("is c"), std::string::npos);
  std::istringstream in(dump);
  std::string line;
  std::vector<std::vector<std::string>> frames;
  while (std::getline(in, line)) {
    if (line.rfind("image bits 384 by 384", 0) == 0) {
      frames.emplace_back();
      for (int y = 0; y < 384 && std::getline(in, line); y++) frames.back().push_back(line);
    } else if (line.find(" is ") != std::string::npos && line.find("rgb") != std::string::npos && frames.empty()) {
      // "rgb RRR GGG BBB is c" in the screen map, checked against the palette.
      int r, g, b;
      char name;
      if (sscanf(line.c_str(), " rgb %d %d %d is %c", &r, &g, &b, &name) == 4 && (name == '1' || name == 'c')) {
        char hex[8];
        snprintf(hex, sizeof hex, "%02x%02x%02x", r, g, b);
        EXPECT_EQ(hex, palette[name == '1' ? 1 : 12]) << line;
      }
    }
  }
  ASSERT_EQ(frames.size(), 10u);
  for (int k = 1; k <= 10; k++) {
    const auto &rows = frames[k - 1];
    ASSERT_EQ(rows.size(), 384u);
    for (int y = 0; y < 384; y += 1)
      for (int x = 0; x < 384; x += 1) {
        int sx = x / 3, sy = y / 3;
        bool block = sy < 4 && sx >= 4 * k && sx < 4 * k + 4;
        bool old_block = k > 1 && sy < 4 && sx >= 4 * (k - 1) && sx < 4 * k;
        char expected = block ? 'c' : (k == 1 || old_block) ? '1' : 'h';
        ASSERT_EQ(rows[y][x], expected) << "frame " << k << " at " << x << "," << y;
      }
  }
}

}  // namespace
