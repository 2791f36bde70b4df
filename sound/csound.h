// A sample sound (pod item type 9): 16-bit samples that replace a mixer
// channel's output while they play. The mixer plays one stored sample per
// output sample whatever the frequency says.
#pragma once

#include <stdint.h>

struct csound {
  int length;      // in samples
  int bits;        // bits per sample
  int frequency;   // 22050 at creation
  int channels;    // 1
  void *data;      // length * bits / 8 bytes
  void *play_data; // the same block
  void *spare;     // unused
  int loop;        // non-zero: wraps to the start at its length
  int volume;      // 256
  int channel;     // mixer channel it plays on, -1 when none
};
