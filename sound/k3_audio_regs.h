// The console's audio control words as the sound chip sees them. The console
// state owns one of these (memory 0x5f40-0x5f43 and the music channel mask)
// and points k3_sound_regs at it when it is created; pokes store the byte
// whole and the audio thread reads the words without a lock.
#pragma once

#include <atomic>
#include <stdint.h>

struct k3_audio_regs {
  std::atomic<int32_t> music_mask{0};  // bit i keeps automatic effects off channel i while song column i plays
  std::atomic<int32_t> half_speed{0};  // 0x5f40
  std::atomic<int32_t> reverb{0};      // 0x5f41
  std::atomic<int32_t> distortion{0};  // 0x5f42
  std::atomic<int32_t> low_pass{0};    // 0x5f43
};

// Filled by the console state. Null reads as all words 0.
extern std::atomic<k3_audio_regs *> k3_sound_regs;
