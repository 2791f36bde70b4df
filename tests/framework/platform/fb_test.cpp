// The framebuffer back end against a regular file that stands in for the
// device, with the two screen-information requests answered by the test.
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_config.h"
#include "framework/platform/vusk_fb.h"
#include "framework/platform/vusk_screen.h"
#include "platform_test_util.h"

namespace {

constexpr uint32_t GUARD = 0xABABABABu;

// make_device fills these, and a test may change a field (such as yoffset) before
// vusk_video_init_fb asks for them.
fb_var_screeninfo fake_var;
fb_fix_screeninfo fake_fix;
// The request code fake_ioctl fails with -1; 0 lets both requests succeed.
int fail_request = 0;

// Ignores the descriptor and answers only the two screen-information requests, by copying the
// prepared structs; the fail_request check comes first, so even a known request can be made to
// fail, and any other request fails.
int fake_ioctl(int, unsigned long request, void *arg) {
  if ((int)request == fail_request) return -1;
  if (request == FBIOGET_FSCREENINFO) memcpy(arg, &fake_fix, sizeof fake_fix);
  else if (request == FBIOGET_VSCREENINFO) memcpy(arg, &fake_var, sizeof fake_var);
  else return -1;
  return 0;
}

class Framebuffer : public ::testing::Test {
protected:
  void SetUp() override {
    vusk_config_default();
    // Swapping the ioctl hook and the device path lets the back end run against a regular file;
    // TearDown puts both back.
    saved_ioctl_ = vusk_fb_ioctl;
    vusk_fb_ioctl = fake_ioctl;
    fail_request = 0;
    strcpy(saved_path_, vusk_fb_path);
    snprintf(vusk_fb_path, sizeof vusk_fb_path, "%s", dir_.file("fb0").c_str());
    cconfig.headless = 1;  // palettes only; the test opens the device itself
    vusk_video_init();
    // Gives each index its own colour: red i, green 255-i, blue 3i (wrapping as unsigned char);
    // index 1 is (1, 254, 3), so a pixel taken from the wrong index shows.
    for (int i = 0; i < 256; i++) {
      vusk_palette->rgb[3 * i] = (unsigned char)i;
      vusk_palette->rgb[3 * i + 1] = (unsigned char)(255 - i);
      vusk_palette->rgb[3 * i + 2] = (unsigned char)(i * 3);
    }
  }
  void TearDown() override {
    // Runs even when the test already closed the device, as the odd-factor test does at the end of
    // each pass.
    vusk_video_exit_fb();
    vusk_video_exit();
    vusk_fb_ioctl = saved_ioctl_;
    strcpy(vusk_fb_path, saved_path_);
  }

  // A device of xres x yres at bpp bits with pad bytes after each row; the
  // file holds file_bytes (the device's memory size when 0).
  void make_device(int xres, int yres, int bpp = 32, int pad = 0, int64_t file_bytes = 0) {
    memset(&fake_var, 0, sizeof fake_var);
    memset(&fake_fix, 0, sizeof fake_fix);
    fake_var.xres = fake_var.xres_virtual = xres;
    fake_var.yres = fake_var.yres_virtual = yres;
    fake_var.bits_per_pixel = bpp;
    // Row length in bytes plus padding: 1920 pixels at 32 bits with pad 64 give 7744 bytes, and
    // smem_len is then 7744 * 1080.
    fake_fix.line_length = xres * bpp / 8 + pad;
    fake_fix.smem_len = fake_fix.line_length * yres;
    // pixel() uses the same stride, so padded rows are read where the back end must have written
    // them.
    stride_ = fake_fix.line_length;
    // A nonzero file_bytes makes the file shorter than the memory the device claims.
    if (!file_bytes) file_bytes = fake_fix.smem_len;
    // Rounded up to whole words so that writing file_bytes never reads past the vector; 10 bytes
    // take 3 words.
    std::vector<uint32_t> fill((size_t)(file_bytes + 3) / 4, GUARD);
    FILE *f = fopen(vusk_fb_path, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(fill.data(), 1, (size_t)file_bytes, f);
    fclose(f);
  }

  // Reads the whole file back and takes the 4-byte word at row y, column x; a position past the
  // end answers 0 instead of reading outside the string.
  uint32_t pixel(int x, int y) {
    std::string bytes = k3plat::read_file(vusk_fb_path);
    size_t off = (size_t)y * stride_ + (size_t)x * 4;
    if (off + 4 > bytes.size()) return 0;
    uint32_t v;
    memcpy(&v, bytes.data() + off, 4);
    return v;
  }

  uint32_t colour(int index) { return vusk_palette_colour(vusk_palette, index); }

  k3plat::TempDir dir_;
  int stride_ = 0;

private:
  vusk_fb_ioctl_fn saved_ioctl_;
  char saved_path_[256];
};

TEST_F(Framebuffer, SmallPageIsEnlargedByAWholeFactorAndCentred) {
  // The 64-byte pad makes the stride differ from 1920 * 4, so a blit that ignored line_length
  // would shift every row after the first.
  make_device(1920, 1080, 32, 64);
  ASSERT_EQ(vusk_video_init_fb(), 0);
  EXPECT_EQ(vusk_get_desktop_width(), 1920);
  EXPECT_EQ(vusk_get_desktop_height(), 1080);
  cbitmap *page = vusk_create_bitmap(128, 128, 8);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) page->rows[y][x] = (unsigned char)(x + y);
  vusk_blit_to_video_fb(page);
  // Factor 8: 1024 x 1024 at (448, 28).
  EXPECT_EQ(pixel(448, 28), colour(0));
  // (455, 35) is the last device pixel of the 8 x 8 block for source (0, 0); column 456 starts
  // source column 1.
  EXPECT_EQ(pixel(455, 35), colour(0));
  EXPECT_EQ(pixel(456, 28), colour(1));
  // The bottom-right device pixel comes from source (127, 127), whose index is 254.
  EXPECT_EQ(pixel(448 + 1023, 28 + 1023), colour(254));
  // These four checks, just outside each edge of the 1024 x 1024 block, show nothing was drawn
  // beyond it.
  EXPECT_EQ(pixel(447, 28), GUARD);
  EXPECT_EQ(pixel(448 + 1024, 28), GUARD);
  EXPECT_EQ(pixel(448, 27), GUARD);
  EXPECT_EQ(pixel(448, 28 + 1024), GUARD);
  vusk_destroy_bitmap(page);
}

TEST_F(Framebuffer, EveryColumnGetsTheSameWidthForOddFactors) {
  // A device exactly 4f x 2f makes f the whole factor, and device column x must come from source
  // column x / f; with f = 3, x = 5 maps to column 1, so columns of unequal width would fail.
  for (int f : {3, 5, 6, 7}) {
    make_device(4 * f, 2 * f);
    ASSERT_EQ(vusk_video_init_fb(), 0) << f;
    cbitmap *page = vusk_create_bitmap(4, 2, 8);
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 4; x++) page->rows[y][x] = (unsigned char)(10 + x + 4 * y);
    vusk_blit_to_video_fb(page);
    for (int y = 0; y < 2 * f; y++)
      for (int x = 0; x < 4 * f; x++)
        ASSERT_EQ(pixel(x, y), colour(10 + x / f + 4 * (y / f))) << "factor " << f << " at " << x << "," << y;
    vusk_destroy_bitmap(page);
    // Closed each pass so the next vusk_video_init_fb opens the newly made file.
    vusk_video_exit_fb();
  }
}

TEST_F(Framebuffer, ThirtyTwoBitPicturesAreShownAsTheyAre) {
  make_device(8, 8);
  ASSERT_EQ(vusk_video_init_fb(), 0);
  cbitmap *pic = vusk_create_bitmap(4, 4, 32);
  // A 32-bit bitmap holds its values directly: 0xFF000000 with the pixel number in the low bits.
  for (int i = 0; i < 16; i++) reinterpret_cast<uint32_t *>(pic->pixels)[i] = 0xFF000000u | (uint32_t)i;
  vusk_blit_to_video_fb(pic);
  // A 4 x 4 picture on an 8 x 8 device is doubled, so (7, 7) comes from source (3, 3), number 15,
  // written unchanged without a palette lookup.
  EXPECT_EQ(pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(pixel(7, 7), 0xFF00000Fu);
  vusk_destroy_bitmap(pic);
}

TEST_F(Framebuffer, TooLargeBitmapIsNotShown) {
  make_device(64, 64);
  ASSERT_EQ(vusk_video_init_fb(), 0);
  // One column wider than the 64-wide device, so the blit must write nothing.
  cbitmap *page = vusk_create_bitmap(65, 10, 8);
  vusk_blit_to_video_fb(page);
  EXPECT_EQ(pixel(0, 0), GUARD);
  EXPECT_EQ(pixel(32, 32), GUARD);
  vusk_destroy_bitmap(page);
}

TEST_F(Framebuffer, RowsOutsideTheMappingAreSkipped) {
  // The device claims more memory than there is, and pans far down.
  make_device(64, 64, 32, 0, 64 * 4 * 40);
  // The 32-row page doubles to 64 rows and, panned by 20, would cover rows 20 to 83; only rows 20
  // to 39 exist in the file.
  fake_var.yoffset = 20;
  ASSERT_EQ(vusk_video_init_fb(), 0);
  cbitmap *page = vusk_create_bitmap(32, 32, 8);
  memset(page->pixels, 3, 32 * 32);
  vusk_blit_to_video_fb(page);  // must not write past the file
  EXPECT_EQ(pixel(0, 19), GUARD);
  EXPECT_EQ(pixel(0, 20), colour(3));   // the picture starts 20 rows down
  EXPECT_EQ(pixel(63, 39), colour(3));  // last row there is
  // The blit must leave the file at exactly 40 rows.
  EXPECT_EQ(k3plat::read_file(vusk_fb_path).size(), (size_t)64 * 4 * 40);
  vusk_destroy_bitmap(page);
}

TEST_F(Framebuffer, OtherDepthsAndFailuresAreRefused) {
  // At 16 bits, init answers 1 and prints "not supported"; a blit after that must leave the file
  // untouched.
  make_device(64, 64, 16);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vusk_video_init_fb(), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("not supported"), std::string::npos) << out;
  cbitmap *page = vusk_create_bitmap(8, 8, 8);
  vusk_blit_to_video_fb(page);  // closed: nothing happens
  EXPECT_EQ(pixel(0, 0), GUARD);

  make_device(64, 64);
  // Each screen-information request is made to fail in turn; init answers 1 and names the request
  // that failed.
  fail_request = FBIOGET_VSCREENINFO;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vusk_video_init_fb(), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("error: could not read FBIOGET_VSCREENINFO"),
            std::string::npos);
  fail_request = FBIOGET_FSCREENINFO;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vusk_video_init_fb(), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("error: could not read FBIOGET_FSCREENINFO"),
            std::string::npos);
  fail_request = 0;

  // With no file at the path, opening fails and the message suggests running as root.
  snprintf(vusk_fb_path, sizeof vusk_fb_path, "%s", dir_.file("missing").c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(vusk_video_init_fb(), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Perhaps try as root?"), std::string::npos);
  vusk_destroy_bitmap(page);
}

TEST_F(Framebuffer, EightToThirtyTwoConversionClipsToTheBitmap) {
  cbitmap *page = vusk_create_bitmap(4, 4, 8);
  for (int i = 0; i < 16; i++) page->pixels[i] = (unsigned char)i;
  uint32_t out[6 * 6];
  for (uint32_t &v : out) v = GUARD;
  // The expected values show out[0] takes index 10, which is bitmap (2, 2), and out[6] takes index
  // 14 on the next row. Only a 2 x 2 part of the 4 x 4 bitmap lies from there, so out[2] and
  // out[12] keep GUARD.
  blit_from_8_to_32(page, out, 2, 2, 6, 6, 6 * 4);
  EXPECT_EQ(out[0], colour(10));
  EXPECT_EQ(out[1], colour(11));
  EXPECT_EQ(out[6], colour(14));
  EXPECT_EQ(out[2], GUARD);
  EXPECT_EQ(out[12], GUARD);
  vusk_destroy_bitmap(page);
}

}  // namespace
