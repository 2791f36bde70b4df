// The frame ring, the GIF and PNG writers and the label, with output files
// read back through giflib's decoder and the PNG loader.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cart/capture/k3_capture.h"
#include "cart/ccart.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/raster/vusk_bitmap.h"
#include "tests/support/test_files.h"

namespace {

// Fixture for the capture functions. Each test gets an empty temporary desktop folder, a palette
// whose 256 entries all differ, and a 128x128 8-bit frame to record. The capture hooks read the
// fixture's own fields through pointers, so a test changes the GIF length or a scale just by
// assigning the member before it records or saves.
class Capture : public ::testing::Test {
protected:
  void SetUp() override {
    // The hooks record is cleared first, so any hook not set below stays null rather than keeping
    // a value from another test.
    ccart_hooks.capture = {};
    ccart_hooks.capture.gif_len = &gif_len;
    ccart_hooks.capture.gif_scale = &gif_scale;
    ccart_hooks.capture.screenshot_scale = &screenshot_scale;
    // A lambda that captures nothing can stand in for a plain function pointer, which is why it
    // reads the static title. It copies the title into the caller's buffer, cut to its size.
    ccart_hooks.capture.title = [](char *out, int size) { snprintf(out, (size_t)size, "%s", title.c_str()); };
    title = "game";
    // Mode 0 empties the ring and clears the starting point (see ResetModes below), so no frames
    // or manual start carry over from an earlier test.
    reset_video(0);
    // The desktop path is kept so TearDown can put it back; meanwhile every GIF and PNG is written
    // into the temporary folder.
    saved_desktop = cconfig.desktop;
    snprintf(cconfig.desktop, sizeof cconfig.desktop, "%s", desk.path().c_str());
    saved_palette = vusk_palette;
    // The global palette is replaced for the test and the old one restored in TearDown, so colour
    // values in the outputs can be checked exactly.
    vusk_palette = vusk_create_palette();
    // Every entry distinct: red = index, green = 255 - index.
    for (int i = 0; i < 256; i++) {
      vusk_palette->rgb[3 * i] = (unsigned char)i;
      vusk_palette->rgb[3 * i + 1] = (unsigned char)(255 - i);
      vusk_palette->rgb[3 * i + 2] = 7;
    }
    frame = vusk_create_bitmap(128, 128, 8);
  }
  void TearDown() override {
    reset_video(0);
    ccart_hooks.capture = {};
    snprintf(cconfig.desktop, sizeof cconfig.desktop, "%s", saved_desktop.c_str());
    vusk_destroy_palette(vusk_palette);
    vusk_palette = saved_palette;
    vusk_destroy_bitmap(frame);
  }
  // Every pixel gets the same byte, so any single pixel tells which frame a ring slot holds; the
  // colour is cut to its low byte by memset.
  void record_filled(int colour) {
    memset(frame->pixels, colour, 128 * 128);
    record_video_frame(frame);
  }
  // The names are sorted so comparisons do not depend on the order the directory lists them in.
  std::vector<std::string> desktop_files() const {
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(desk.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Static, because the capture-free title lambda in SetUp must reach it without a this pointer.
  static inline std::string title;
  // The hooks read these through pointers. With scale 1 the GIF is 128 pixels wide; with gif_len
  // 8, recording 1000 frames keeps 239 of them.
  int gif_len = 8, gif_scale = 1, screenshot_scale = 1;
  k3test::TempDir desk;
  std::string saved_desktop;
  cpalette *saved_palette = nullptr;
  cbitmap *frame = nullptr;
};

// The ring's bitmaps are made as slots are first filled, not all at once
// when recording starts (3600 of them after a starting point).
TEST_F(Capture, SlotsAreMadeAsTheyAreFirstFilled) {
  // The ring is global and keeps its bitmaps from earlier tests in the same process, so the slots
  // already made are counted first.
  int made = 0;
  while (made < K3_VIDEO_SLOTS && video_clip[made]) made++;
  // At least 5 new slots are needed; the test is skipped rather than failed when earlier tests
  // left too few.
  if (made > K3_VIDEO_SLOTS - 10) GTEST_SKIP() << "an earlier test filled the ring";
  // Mode 1 sets a starting point, so every recorded frame is kept whatever gif_len says.
  reset_video(1);
  // Recording made + 5 frames reuses slots 0 to made - 1 and must create exactly 5 new ones, so
  // slot made + 4 exists and slot made + 5 is still null.
  for (int i = 0; i < made + 5; i++) record_filled(i & 0xff);
  EXPECT_NE(video_clip[made + 4], nullptr);
  EXPECT_EQ(video_clip[made + 5], nullptr);
  // Each slot, reused or new, holds the frame recorded into it, so reused bitmaps were overwritten
  // in order.
  for (int i = 0; i < made + 5; i++) ASSERT_EQ(video_clip[i]->pixels[77], i & 0xff) << i;
  reset_video(0);
}

// Frames carry their number in every pixel, so the ring's order shows.
TEST_F(Capture, RingKeepsTheLatestFramesOldestFirst) {
  // held is the number of frames the ring keeps after the run, also checked as video_clip_index.
  struct {
    int gif_len;
    int manual;  // reset_video(1) first
    int frames;
    int held;
  } cases[] = {
      {8, 0, 1000, 239},
      {8, 0, 100, 100},
      {8, 1, 4000, 3599},
      {0, 0, 50, 0},
      {-3, 0, 50, 0},               // a negative length is off, not a crash
      {2000000000, 0, 4000, 3599},  // a huge one is the whole ring
      {-3, 1, 50, 50},              // a starting point records whatever the length
  };
  for (auto &c : cases) {
    gif_len = c.gif_len;
    reset_video(c.manual);
    for (int i = 0; i < c.frames; i++) record_filled(i & 0xff);
    // With 1000 frames and 239 held, slot 0 holds frame 761 (pixel value 761 & 0xff = 249) and
    // slot 238 holds frame 999.
    EXPECT_EQ(video_clip_index, c.held) << c.gif_len << " " << c.frames;
    for (int i = 0; i < c.held; i++)
      ASSERT_EQ(video_clip[i]->pixels[5000], (c.frames - c.held + i) & 0xff) << c.gif_len << " slot " << i;
    // The reported length is whole seconds at 30 frames each: 239 / 30 = 7, 3599 / 30 = 119.
    EXPECT_EQ(get_current_gif_len(), c.held / 30);
    reset_video(0);
  }
}

// Each case records one frame between two resets. Mode 1 sets the starting point and mode 0 clears
// it, while 2 and any other value such as 7 keep it; every mode leaves the ring empty.
TEST_F(Capture, ResetModesSetOrKeepTheStartingPointAndEmptyTheRing) {
  struct {
    int before, mode, after;
  } cases[] = {{0, 1, 1}, {1, 0, 0}, {1, 2, 1}, {0, 2, 0}, {1, 7, 1}};
  for (auto &c : cases) {
    reset_video(c.before);
    record_filled(1);
    reset_video(c.mode);
    EXPECT_EQ(video_manual_start, c.after) << c.before << " " << c.mode;
    EXPECT_EQ(video_clip_index, 0);
  }
}

TEST_F(Capture, SavingWithNoFramesWritesNothing) {
  // With nothing recorded save_gif returns 9 and creates no file at all.
  EXPECT_EQ(save_gif(), 9);
  EXPECT_TRUE(desktop_files().empty());
}

// Opens a GIF with giflib and reads every image into memory. When reading fails the handle is
// closed and gif left null, so the tests' ASSERT_NE on gif stops them before any use.
struct gif_file {
  GifFileType *gif = nullptr;
  explicit gif_file(const std::string &path) {
    int err = 0;
    gif = DGifOpenFileName(path.c_str(), &err);
    if (gif && DGifSlurp(gif) != GIF_OK) {
      DGifCloseFile(gif, &err);
      gif = nullptr;
    }
  }
  ~gif_file() {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

// Two frames that differ in one pixel, saved at scale 2, check the colour table, the scaling, the
// transparency of unchanged pixels and the extension blocks.
TEST_F(Capture, GifHoldsEveryFrameWithUnchangedPixelsTransparent) {
  gif_scale = 2;
  memset(frame->pixels, 3, 128 * 128);
  frame->rows[10][20] = 5;
  record_video_frame(frame);
  frame->rows[10][20] = 6;  // only this pixel changes
  record_video_frame(frame);
  ASSERT_EQ(save_gif(), 0);
  gif_file g(desk.file("game_0.gif"));
  ASSERT_NE(g.gif, nullptr);
  ASSERT_EQ(g.gif->ImageCount, 2);
  // 128 pixels at scale 2 gives 256.
  EXPECT_EQ(g.gif->SWidth, 256);
  ASSERT_NE(g.gif->SColorMap, nullptr);
  // Only colours below 16 appear here and the table has 32 entries; the ColourTable test shows a
  // pixel of 16 or more raises it to 256.
  EXPECT_EQ(g.gif->SColorMap->ColorCount, 32);
  EXPECT_EQ(g.gif->SColorMap->Colors[5].Red, 5);
  EXPECT_EQ(g.gif->SColorMap->Colors[17].Green, 255 - 17);
  EXPECT_EQ(g.gif->SColorMap->Colors[18].Red, 0);  // black beyond the colours used

  const SavedImage &first = g.gif->SavedImages[0], &second = g.gif->SavedImages[1];
  // Only the first image carries its own colour map; the second relies on the screen's.
  EXPECT_NE(first.ImageDesc.ColorMap, nullptr);
  EXPECT_EQ(second.ImageDesc.ColorMap, nullptr);
  // Source pixel (20, 10) covers output pixels 40-41 of rows 20-21.
  EXPECT_EQ(first.RasterBits[20 * 256 + 40], 5);
  EXPECT_EQ(first.RasterBits[21 * 256 + 41], 5);
  EXPECT_EQ(first.RasterBits[0], 3);
  EXPECT_EQ(second.RasterBits[20 * 256 + 40], 6);
  EXPECT_EQ(second.RasterBits[21 * 256 + 41], 6);
  // Every pixel of the second frame other than the changed one is written as 17, the transparent
  // index named in the control block below.
  EXPECT_EQ(second.RasterBits[0], 17);
  EXPECT_EQ(second.RasterBits[255 * 256 + 255], 17);

  // The first image carries the NETSCAPE2.0 application block with its sub-block 1, 0, 0 (loop
  // count 0, which loops for ever) and a graphics control block.
  ASSERT_EQ(first.ExtensionBlockCount, 3);
  EXPECT_EQ(first.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
  EXPECT_EQ(std::string((const char *)first.ExtensionBlocks[0].Bytes, 11), "NETSCAPE2.0");
  EXPECT_EQ(first.ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
  EXPECT_EQ(std::vector<int>(first.ExtensionBlocks[1].Bytes, first.ExtensionBlocks[1].Bytes + 3),
            (std::vector<int>{1, 0, 0}));
  // Graphics control bytes: flags 1 (transparency on), delay 3 as low and high bytes in hundredths
  // of a second, then transparent index 17. Both images use the same block.
  const std::vector<int> control{1, 3, 0, 17};
  EXPECT_EQ(first.ExtensionBlocks[2].Function, GRAPHICS_EXT_FUNC_CODE);
  EXPECT_EQ(std::vector<int>(first.ExtensionBlocks[2].Bytes, first.ExtensionBlocks[2].Bytes + 4), control);
  ASSERT_EQ(second.ExtensionBlockCount, 1);
  EXPECT_EQ(second.ExtensionBlocks[0].Function, GRAPHICS_EXT_FUNC_CODE);
  EXPECT_EQ(std::vector<int>(second.ExtensionBlocks[0].Bytes, second.ExtensionBlocks[0].Bytes + 4), control);
}

// Cases: a pixel of 16 or 200 raises the table to 256 entries; scales 0 and -4 fall back to 1, and
// 99 is held to 8, giving 128 * 8 = 1024.
TEST_F(Capture, ColourTableAndScaleFollowTheFrames) {
  struct {
    int high_pixel;  // -1 none
    int scale;
    int colours, side;
  } cases[] = {
      {-1, 1, 32, 128}, {16, 1, 256, 128}, {200, 1, 256, 128}, {-1, 0, 32, 128}, {-1, -4, 32, 128}, {-1, 99, 32, 1024},
  };
  int n = 0;
  for (auto &c : cases) {
    gif_scale = c.scale;
    // A frame of colour 2, then the same frame with the high pixel at the bottom-right, so the
    // high colour shows only in image 1.
    record_filled(2);
    if (c.high_pixel >= 0) frame->rows[127][127] = (unsigned char)c.high_pixel;
    record_video_frame(frame);
    ASSERT_EQ(save_gif(), 0);
    // Mode 2 empties the ring for the next case while keeping the starting-point setting.
    reset_video(2);
    // The earlier cases' files stay in the folder, so each case's GIF takes the next number.
    gif_file g(desk.file("game_" + std::to_string(n++) + ".gif"));
    ASSERT_NE(g.gif, nullptr);
    EXPECT_EQ(g.gif->SColorMap->ColorCount, c.colours) << c.high_pixel;
    EXPECT_EQ(g.gif->SWidth, c.side) << c.scale;
    EXPECT_EQ(g.gif->SHeight, c.side) << c.scale;
    if (c.high_pixel >= 0) {
      int side = c.side;
      // The last pixel of the scaled second image lies in the scaled block of source pixel (127,
      // 127).
      EXPECT_EQ(g.gif->SavedImages[1].RasterBits[side * side - 1], c.high_pixel);
    }
  }
}

// GIFs take the lowest number not in use: with 0, 1 and 3 taken the saves land on 2, then 4. PNGs
// count separately with three digits, so game_000.png being taken gives 001. An empty title gives
// the KUVO-3 base name.
TEST_F(Capture, FilesTakeTheLowestFreeNumber) {
  k3test::write_file(desk.file("game_0.gif"), "x");
  k3test::write_file(desk.file("game_1.gif"), "x");
  k3test::write_file(desk.file("game_3.gif"), "x");
  k3test::write_file(desk.file("game_000.png"), "x");
  record_filled(1);
  ASSERT_EQ(save_gif(), 0);
  EXPECT_TRUE(std::filesystem::exists(desk.file("game_2.gif")));
  ASSERT_EQ(save_gif(), 0);
  EXPECT_TRUE(std::filesystem::exists(desk.file("game_4.gif")));
  ASSERT_EQ(save_png_screenshot(frame), 0);
  EXPECT_TRUE(std::filesystem::exists(desk.file("game_001.png")));
  title = "";
  ASSERT_EQ(save_png_screenshot(frame), 0);
  EXPECT_TRUE(std::filesystem::exists(desk.file("KUVO-3_000.png")));
}

// The title is the cart's own text; only the file names take a safe form.
TEST_F(Capture, FileNamesTakeAFileSafeFormOfTheTitle) {
  const struct {
    const char *title, *base;
  } cases[] = {
      {"star harvest", "star_harvest"},
      {"a/b:c", "a_b_c"},
      {".hidden v1.2", "_hidden_v1.2"},
      {"kuvo-3_x", "kuvo-3_x"},
  };
  for (const auto &c : cases) {
    title = c.title;
    EXPECT_STREQ(get_output_file_name_base(), c.base) << c.title;
  }
  title = "star harvest";
  ASSERT_EQ(save_png_screenshot(frame), 0);
  EXPECT_TRUE(std::filesystem::exists(desk.file("star_harvest_000.png")));
}

// Recordings and screenshots are created alike, with what the umask allows.
TEST_F(Capture, GifAndScreenshotFilesTakeTheSamePermissions) {
  // With umask 022 both files should come out as 0644; the old mask is restored before any check
  // can end the test.
  const mode_t old = umask(022);
  record_filled(1);
  ASSERT_EQ(save_gif(), 0);
  ASSERT_EQ(save_png_screenshot(frame), 0);
  umask(old);
  namespace fs = std::filesystem;
  const auto gif = fs::status(desk.file("game_0.gif")).permissions();
  const auto png = fs::status(desk.file("game_000.png")).permissions();
  EXPECT_EQ(gif, png);
  EXPECT_EQ(gif, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Cases: a scale of 40 is held to 32, and 0 or -2 fall back to 1.
TEST_F(Capture, ScreenshotIsScaledWithBlackKeptOpaque) {
  // A small screen keeps the largest scale quick to write.
  cbitmap *screen = vusk_create_bitmap(8, 8, 8);
  // All colour 0 except pixel (1, 0), which is 9.
  vusk_clear_bitmap(screen);
  screen->rows[0][1] = 9;
  struct {
    int scale, applied;
  } cases[] = {{40, 32}, {0, 1}, {-2, 1}, {3, 3}};
  int n = 0;
  for (auto &c : cases) {
    screenshot_scale = c.scale;
    ASSERT_EQ(save_png_screenshot(screen), 0);
    char name[32];
    snprintf(name, sizeof name, "game_%03d.png", n++);
    cbitmap *png = vusk_load_png(desk.file(name).c_str());
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->width, 8 * c.applied) << c.scale;
    EXPECT_EQ(png->height, 8 * c.applied) << c.scale;
    // Each loaded pixel is a 32-bit word with alpha in the top byte, then red, green and blue.
    auto at = [&](int x, int y) { return ((uint32_t *)png->rows[y])[x]; };
    // Colour 0 is written as colour 16, opaque.
    EXPECT_EQ(at(0, 0), 0xFF000000u | 16u << 16 | (255u - 16) << 8 | 7u);
    // Source pixel (1, 0) starts at output x = scale, so with scale 3 it covers x 3 to 5.
    EXPECT_EQ(at(c.applied, 0), 0xFF000000u | 9u << 16 | (255u - 9) << 8 | 7u);
    // At x = 2 * scale the colour is back to 0, which was written as colour 16.
    EXPECT_EQ(at(2 * c.applied, 0), at(0, 0));
    vusk_destroy_bitmap(png);
  }
  vusk_destroy_bitmap(screen);
}

TEST_F(Capture, FailedWritesAreReportedAndLeaveNoFile) {
  // No folder can be created under /proc, so both saves fail and return 1.
  snprintf(cconfig.desktop, sizeof cconfig.desktop, "%s", "/proc/no_such_folder");
  record_filled(1);
  // The log is sent to a temporary file so its messages can be read back; it is restored before
  // any check can end the test.
  FILE *saved_log = vusk_state.log;
  FILE *log = tmpfile();
  vusk_state.log = log;
  EXPECT_EQ(save_gif(), 1);
  EXPECT_EQ(save_png_screenshot(frame), 1);
  vusk_state.log = saved_log;
  // The log names the files that could not be written.
  std::string logged;
  rewind(log);
  for (int ch; (ch = fgetc(log)) != EOF;) logged += (char)ch;
  fclose(log);
  EXPECT_NE(logged.find("** could not create video file: /proc/no_such_folder/game_0.gif\n"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("saving screenshot to: /proc/no_such_folder/game_000.png\n"), std::string::npos) << logged;
  // Nothing to save and nowhere to save it: nothing recorded wins.
  reset_video(2);
  EXPECT_EQ(save_gif(), 9);
}

// A screenshot the disk refuses part-way (here a file-size limit) is a
// failure, and the torn file is not left to pass for a picture.
TEST_F(Capture, ScreenshotCutShortIsAFailure) {
  // Scale 4 and a pattern that repeats only every 31 pixels make the PNG well over the 1000-byte
  // limit.
  screenshot_scale = 4;
  for (int p = 0; p < 128 * 128; p++) frame->pixels[p] = (unsigned char)(p * 7 % 31);
  int r;
  {
    // The limit lasts only for this block, so it is lifted before the folder is checked.
    k3test::FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.set());
    r = save_png_screenshot(frame);
  }
  EXPECT_EQ(r, 1);
  // The torn file was removed, leaving the folder empty.
  EXPECT_TRUE(desktop_files().empty());
}

// A 200x150 screen whose colour depends on both x and y, so a label taken from the wrong position
// or size would differ.
TEST_F(Capture, LabelIsTheTopLeftOfTheScreen) {
  ccart *cart = vusk_create_kuvo3_cart();
  ASSERT_NE(cart, nullptr);
  cbitmap *screen = vusk_create_bitmap(200, 150, 8);
  for (int y = 0; y < 150; y++)
    for (int x = 0; x < 200; x++) screen->rows[y][x] = (unsigned char)((x + 3 * y) & 31);
  for (int round = 0; round < 2; round++) {  // the second replaces the first
    // The second round sets pixel (0, 0) to 30 first, so the comparison only passes if
    // set_cart_label replaced the first label.
    EXPECT_EQ(set_cart_label(cart, screen), 0);
    ASSERT_NE(cart->label, nullptr);
    EXPECT_EQ(cart->label->width, 128);
    EXPECT_EQ(cart->label->height, 128);
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) ASSERT_EQ(cart->label->rows[y][x], screen->rows[y][x]);
    screen->rows[0][0] = 30;
  }
  vusk_destroy_bitmap(screen);
  vusk_destroy_kuvo3_cart(cart);
}

}  // namespace
