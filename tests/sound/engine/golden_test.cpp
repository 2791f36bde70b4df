// A fixed cart's song mixed for two seconds must match the recording our
// engine made of it, byte for byte, so that any change to the sound shows.
// K3_WRITE_GOLDEN=1 rewrites the recording instead (after a deliberate change).
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "tests/sound/engine/sound_fixture.h"

namespace {

int hex(const std::string &s, size_t at, size_t n) {
  return static_cast<int>(std::stoul(s.substr(at, n), nullptr, 16));
}

// Reads the "__sfx__" and "__music__" lines of a text cart.
bool read_sound_sections(const char *path, ccart *cart) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line, section;
  int row = 0;
  while (std::getline(in, line)) {
    if (line.rfind("__", 0) == 0) {
      section = line;
      row = 0;
      continue;
    }
    if (section == "__sfx__" && line.size() >= 168 && row < 64) {
      csfx &s = cart->sfx[row++];
      s.editor_mode = hex(line, 0, 2);
      s.speed = hex(line, 2, 2);
      s.loop_start = hex(line, 4, 2);
      s.loop_end = hex(line, 6, 2);
      for (int n = 0; n < 32; n++) {
        const size_t at = 8 + 5 * n;
        const int wave = hex(line, at + 2, 1), effect = hex(line, at + 4, 1);
        s.notes[n] = {hex(line, at, 2) & 63, wave & 7, hex(line, at + 3, 1) & 7, effect & 7,
                      ((wave | effect) & 8) ? CSFX_CUSTOM_INSTRUMENT : 0};
      }
    } else if (section == "__music__" && line.size() >= 11 && row < 64) {
      cart->pattern_flags[row] = hex(line, 0, 2);
      for (int c = 0; c < 4; c++) cart->patterns[row][c] = hex(line, 3 + 2 * c, 2);
      row++;
    }
  }
  return true;
}

class Golden : public SoundTest {};

TEST_F(Golden, TwoSecondsOfTheSongMatchTheRecording) {
  ASSERT_TRUE(read_sound_sections(K3_TEST_DATA_DIR "/golden_song.txt", cart.get()));
  regs.low_pass = 1;
  regs.reverb = 2;
  regs.distortion = 4;
  regs.half_speed = 8;
  vusk_srand(2026);
  play_song(0);
  play(2, 13, 0, 8);
  const std::vector<int16_t> song = callback(2 * 22050, 1024);

  std::string bytes;
  for (int16_t s : song) {
    bytes.push_back(static_cast<char>(s & 0xff));
    bytes.push_back(static_cast<char>((s >> 8) & 0xff));
  }
  const char *path = K3_TEST_DATA_DIR "/golden_song.raw";
  if (getenv("K3_WRITE_GOLDEN")) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(recorded.size(), bytes.size());
  size_t first_difference = 0;
  while (first_difference < bytes.size() && bytes[first_difference] == recorded[first_difference]) first_difference++;
  EXPECT_EQ(first_difference, bytes.size()) << "first differing sample " << first_difference / 2;

  // The recording is a real song, not silence: all four columns and the
  // effect were heard, and the song went round its loop.
  int loud = 0;
  for (int16_t s : song) loud += std::abs(s) > 2000;
  EXPECT_GT(loud, 5000);
  EXPECT_GE(vusk_state.song_pattern_count, 2);
  EXPECT_EQ(mix_channels[4].song, 1);
}

}  // namespace
