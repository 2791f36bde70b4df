// Serial channels a cart writes with serial(): channels 0-254 carry GPIO bit
// streams collected into blocks during the frame and replayed onto the GPIO
// bytes at its end, 255 puts a delay between them, 0x100 and 0x101 exchange
// bytes over SPI, 0x400-0x4ff drive LED strips and 0x808 streams 8-bit audio
// into the mixer. The devices themselves are the GPIO back end's.
//
// Bit-stream block, one after the other without gaps:
//   +0 channel & 255, +1 channel >> 8, +2 bit count n (16 bits, little-endian),
//   +4 (n + 7) / 8 bytes of bits, least significant bit of each byte first.
// A delay block is channel 255 with 16 bits: the microseconds, little-endian.
#pragma once

#include <atomic>
#include <cstdint>

#include "hw/k3_gpio.h"

constexpr int KUVO3_SERIAL_CHANNELS = 4096;
constexpr int KUVO3_SERIAL_BUFFER_SIZE = 0x40000;
constexpr int KUVO3_SERIAL_SPI_SIZE = 0x8000;
constexpr int KUVO3_SERIAL_SOUND_SIZE = 2048;
constexpr int KUVO3_SERIAL_DELAY_CHANNEL = 255;
constexpr int KUVO3_SERIAL_AUDIO_CHANNEL = 0x808;
// A block's count field holds 16 bits; longer streams continue in another
// block of the same channel, cut at a whole byte.
constexpr int KUVO3_SERIAL_BLOCK_BITS = 0xfff8;
// The most a frame's delay blocks wait in all, in microseconds: the player
// handles no keys while they run, and the quit keys must still get through.
constexpr int KUVO3_SERIAL_FRAME_DELAY_LIMIT = 100000;
// The most bytes the SPI and LED channels exchange in one console frame, all
// calls together: a serial call with a large count repeats its exchange only
// while this lasts, and later calls in the frame are refused.
constexpr int KUVO3_SERIAL_FRAME_DEVICE_BYTES = 0x40000;

// Records by channel number, null until the channel is first used.
extern serial_channel_info *serial_channel[KUVO3_SERIAL_CHANNELS];
// Set by the first write or parameter call; nothing is allocated before.
extern int kuvo3_serial_inited;
// Bytes waiting in the audio queue; the audio thread consumes them.
extern std::atomic<int> serial_sound_buffer_pos;

// The frame's block buffer as it stands: the bytes and how many of them are
// in closed or open blocks (the open block's count field is written when it
// closes). Null before the first write.
const unsigned char *serial_block_buffer();
int serial_block_buffer_used();

// Appends bits bits of memory from address on to the channel. Returns the
// bits handled: 16 for a delay, 0 for bits below 1, for a channel outside
// 0-4095, when a device refuses and when the frame's device allowance
// cannot pay for the exchange.
int write_to_serial_channel(int channel, int address, int bits);
// "freq:1000000 dma:5" style settings, or a bare number for the frequency.
// Ignored once the channel has been written in this run.
void set_serial_parameters(int channel, const char *text);
// Replays the frame's GPIO blocks onto the GPIO bytes and empties the buffer.
// Delays past the frame's limit are cut short, the rest dropped.
void serial_end_frame();
// A new run: the audio queue emptied, channel records back to their
// defaults, the buffers cleared.
void serial_init_runtime();
void serial_init_frame();
// A console frame begins: the device channels' allowance is whole again.
void serial_start_frame();
void serial_exit_runtime();
// The mixer's post-mix hook: each queued byte b adds (b - 128) * 256 to four
// samples. Runs on the audio thread.
void mix_serial_sound_buffer(int16_t *samples, int count);
// The record of a channel, created with the defaults when missing; null for
// a channel outside 0-4095.
serial_channel_info *allocate_channel(int channel);
