/*
 * Handles serial() writes in three ways. GPIO channel bits are packed into blocks in block_buffer
 * during the frame and replayed through gpio_write and serial_delay in serial_end_frame. SPI and
 * LED channels go straight to the device through spi_scratch, limited by a per-frame byte
 * allowance that serial_start_frame resets. Audio bytes go into sound_queue, which
 * mix_serial_sound_buffer drains on the audio thread; the atomic position and the audio lock
 * coordinate the two sides. The buffers and channel records are allocated on first use, and
 * data_start, bit_count, count_field and last_channel together describe the one open block.
 */
#include "console/serial/k3_serial.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "framework/core/vusk_memory.h"
#include "sound/vusk_mixer.h"

serial_channel_info *serial_channel[KUVO3_SERIAL_CHANNELS];
int kuvo3_serial_inited = 0;
std::atomic<int> serial_sound_buffer_pos{0};

namespace {

// The last bytes of the buffer stay free so a block header always fits.
constexpr int64_t BUFFER_LIMIT = 0x3fffa;

unsigned char *block_buffer = nullptr;
unsigned char *spi_scratch = nullptr;
unsigned char sound_queue[KUVO3_SERIAL_SOUND_SIZE];

int data_start = 0;    // where the current block's bits begin
int bit_count = 0;     // bits in the current block
int count_field = -1;  // position of its count field; -1: no block open
// Channel of the open block; -1 makes the next GPIO write open a fresh block.
int last_channel = -1;
// Bytes the SPI and LED channels may still exchange in this console frame.
int device_bytes_left = KUVO3_SERIAL_FRAME_DEVICE_BYTES;

// The channel number splits into group and low byte; for example 0x401 gives group 4, index 1.
void set_defaults(serial_channel_info *info, int channel) {
  std::memset(info, 0, sizeof *info);
  info->channel = channel;
  info->group = channel / 256;
  info->index = channel & 255;
  info->dma = 10;
  info->freq = 800000;
  info->type = 0x100800;
  info->brightness = 55;
}

// Zeroing the buffer matters: an open block that never got a bit keeps the count field its header
// was written over, which then reads as 0 at the end of the frame.
void clear_blocks() {
  if (block_buffer) std::memset(block_buffer, 0, KUVO3_SERIAL_BUFFER_SIZE);
  if (spi_scratch) std::memset(spi_scratch, 0, KUVO3_SERIAL_SPI_SIZE);
  data_start = 0;
  bit_count = 0;
  count_field = -1;
  last_channel = -1;
}

// Both buffers are allocated together; if either fails, both are released and kuvo3_serial_inited
// stays 0, so a later call tries again.
bool first_use() {
  if (kuvo3_serial_inited) return true;
  block_buffer = static_cast<unsigned char *>(vusk_calloc(KUVO3_SERIAL_BUFFER_SIZE));
  spi_scratch = static_cast<unsigned char *>(vusk_calloc(KUVO3_SERIAL_SPI_SIZE));
  if (!block_buffer || !spi_scratch) {
    vusk_free(block_buffer);
    vusk_free(spi_scratch);
    block_buffer = spi_scratch = nullptr;
    return false;
  }
  for (serial_channel_info *&c : serial_channel) c = nullptr;
  kuvo3_serial_inited = 1;
  clear_blocks();
  return true;
}

bool channel_in_range(int channel) { return channel >= 0 && channel < KUVO3_SERIAL_CHANNELS; }

// The count is stored little-endian, and data_start moves past whole bytes only; for example 20
// bits advance it by 3.
void close_block() {
  if (count_field >= 0 && bit_count > 0) {
    block_buffer[count_field] = static_cast<unsigned char>(bit_count & 0xff);
    block_buffer[count_field + 1] = static_cast<unsigned char>(bit_count >> 8);
    data_start += (bit_count + 7) / 8;
  }
}

// Writes the 4-byte header at data_start and leaves data_start at the first data byte; the count
// field at +2 is filled in by close_block.
void open_block(int channel) {
  close_block();
  block_buffer[data_start] = static_cast<unsigned char>(channel & 0xff);
  block_buffer[data_start + 1] = static_cast<unsigned char>(channel >> 8);
  count_field = data_start + 2;
  data_start += 4;
  bit_count = 0;
  last_channel = channel;
}

int peek_byte(int address) { return kuvo3_peek(&pstate, pstate.memory_cart, address); }

// Bit i comes from byte address + i / 8, least significant bit first. When a block reaches
// KUVO3_SERIAL_BLOCK_BITS, another block of the same channel is opened; if that block cannot fit,
// the remaining bits are dropped.
void write_bits(int channel, int address, int bits) {
  if (channel != last_channel || count_field < 0) open_block(channel);
  for (int i = 0; i < bits; i++) {
    if (bit_count >= KUVO3_SERIAL_BLOCK_BITS) {
      if (data_start + KUVO3_SERIAL_BLOCK_BITS / 8 + 4 > KUVO3_SERIAL_BUFFER_SIZE - 1) return;
      open_block(channel);
    }
    int byte = peek_byte(address + i / 8);
    int bit = (byte >> (i & 7)) & 1;
    unsigned char &dst = block_buffer[data_start + bit_count / 8];
    unsigned char mask = static_cast<unsigned char>(1u << (bit_count & 7));
    dst = static_cast<unsigned char>(bit ? (dst | mask) : (dst & ~mask));
    bit_count++;
  }
}

int write_gpio_stream(serial_channel_info *info, int channel, int address, int bits) {
  // For example, 100000 new bits with an empty block need 12500 data bytes past data_start, plus 4
  // * (100000 / 0xfff8 + 1) = 8 header bytes.
  int64_t needed = data_start + (static_cast<int64_t>(bits) + bit_count + 7) / 8;
  // Every extra block a long stream needs takes a header too.
  int64_t headers = 4 * ((static_cast<int64_t>(bits) + bit_count) / KUVO3_SERIAL_BLOCK_BITS + 1);
  if (needed > BUFFER_LIMIT || needed + headers > KUVO3_SERIAL_BUFFER_SIZE) {
    k3_show_message("serial buffer overflow", 1000);
    // Zeroing bit_count leaves the open block without a count, so close_block keeps none of its
    // bits; the caller is still told all bits were handled.
    bit_count = 0;
    return bits;
  }
  if (channel == KUVO3_SERIAL_DELAY_CHANNEL) {
    open_block(channel);
    // The bit count carries the delay as eight bits per microsecond; for example 800 bits give 100
    // us. A bit_count of 16 makes close_block step over the 2 data bytes.
    int us = bits >> 3;
    block_buffer[data_start] = static_cast<unsigned char>(us & 0xff);
    block_buffer[data_start + 1] = static_cast<unsigned char>((us >> 8) & 0xff);
    bit_count = 16;
    info->written = 1;
    return 16;
  }
  write_bits(channel, address, bits);
  return bits;
}

// Rounds up to whole bytes and caps at the scratch size; for example 9 bits give 2.
int64_t scratch_bytes(int bits) {
  int64_t n = (static_cast<int64_t>(bits) + 7) / 8;
  return n > KUVO3_SERIAL_SPI_SIZE ? KUVO3_SERIAL_SPI_SIZE : n;
}

// Takes an exchange's bytes from the frame's device allowance.
bool take_device_bytes(int bits) {
  int64_t n = scratch_bytes(bits);
  if (n > device_bytes_left) return false;
  device_bytes_left -= static_cast<int>(n);
  return true;
}

// Reads n bytes of memory into the scratch buffer; n is capped at its size.
int read_to_scratch(int address, int bits) {
  int64_t n = scratch_bytes(bits);
  for (int i = 0; i < n; i++) spi_scratch[i] = static_cast<unsigned char>(peek_byte(address + i));
  return static_cast<int>(n);
}

// Only whole bytes are queued, and no more than the queue has room for.
void queue_sound(int address, int bits) {
  if (bits < 8) return;
  int have = serial_sound_buffer_pos.load(std::memory_order_acquire);
  if (have >= KUVO3_SERIAL_SOUND_SIZE) return;
  int n = bits / 8;
  if (n > KUVO3_SERIAL_SOUND_SIZE - have) n = KUVO3_SERIAL_SOUND_SIZE - have;
  // Read memory first: nothing that can unwind runs under the audio lock.
  unsigned char bytes[KUVO3_SERIAL_SOUND_SIZE];
  for (int i = 0; i < n; i++) bytes[i] = static_cast<unsigned char>(peek_byte(address + i));
  vusk_lock_audio();
  // The position is read again under the lock, since it can change between the first load and the
  // lock.
  int pos = serial_sound_buffer_pos.load(std::memory_order_relaxed);
  if (n > KUVO3_SERIAL_SOUND_SIZE - pos) n = KUVO3_SERIAL_SOUND_SIZE - pos;
  if (n > 0) {
    std::memcpy(sound_queue + pos, bytes, static_cast<size_t>(n));
    serial_sound_buffer_pos.store(pos + n, std::memory_order_release);
  }
  vusk_unlock_audio();
}

}  // namespace

const unsigned char *serial_block_buffer() { return block_buffer; }

// Counts the closed blocks plus the open block's header and its bits rounded up to bytes.
int serial_block_buffer_used() {
  if (!block_buffer || count_field < 0) return 0;
  return data_start + (bit_count + 7) / 8;
}

// The record is created once and kept; set_defaults fills it after calloc.
serial_channel_info *allocate_channel(int channel) {
  if (!channel_in_range(channel) || !first_use()) return nullptr;
  serial_channel_info *&info = serial_channel[channel];
  if (!info) {
    info = static_cast<serial_channel_info *>(vusk_calloc(sizeof(serial_channel_info)));
    if (info) set_defaults(info, channel);
  }
  return info;
}

int write_to_serial_channel(int channel, int address, int bits) {
  if (bits < 1 || !channel_in_range(channel)) return 0;
  serial_channel_info *info = allocate_channel(channel);
  if (!info) return 0;
  // A zero high byte marks a GPIO stream, which includes the delay channel 255; a delay returns 16
  // here.
  if ((channel & 0xff00) == 0) {
    int done = write_gpio_stream(info, channel, address, bits);
    if (channel == KUVO3_SERIAL_DELAY_CHANNEL) return done;
  } else if (channel == 0x100 || channel == 0x101) {
    if (!take_device_bytes(bits)) return 0;
    int n = read_to_scratch(address, bits);
    if (!serial_spi_exchange(info, spi_scratch, n)) return 0;
    // The scratch bytes after the exchange are written back to the same memory, so the reply
    // replaces the sent bytes.
    for (int i = 0; i < n; i++) kuvo3_poke(&pstate, pstate.memory_cart, address + i, spi_scratch[i]);
  } else if ((channel & 0xff00) == 0x400) {
    if (!take_device_bytes(bits)) return 0;
    int n = read_to_scratch(address, bits);
    if (!serial_led_write(info, spi_scratch, n, bits)) return 0;
  } else if (channel == KUVO3_SERIAL_AUDIO_CHANNEL) {
    queue_sound(address, bits);
  }
  // Any other channel in range does nothing but is still marked written and reports its bits as
  // handled.
  info->written = 1;
  return bits;
}

void set_serial_parameters(int channel, const char *text) {
  if (!text) return;
  serial_channel_info *info = allocate_channel(channel);
  if (!info || info->written) return;
  // A text such as "800000" sets only the frequency.
  if (text[0] >= '0' && text[0] != 0 && text[1] <= '9') {
    info->freq = static_cast<int32_t>(std::strtoll(text, nullptr, 10));
    return;
  }
  // Each "key:value" word is read in place, and only as far as its key and
  // its number reach: the next word may begin inside this one (right after
  // its colon), so copying the whole word each time went quadratic in the
  // text. A word is at most its first 1023 characters.
  constexpr int WORD_MAX = 1023;
  const char *p = text;
  while (*p == ' ') p++;
  while (*p) {
    // A word ends at NUL, space, tab, newline or its 1024th character.
    auto in_word = [p](int i) { return i < WORD_MAX && p[i] && p[i] != ' ' && p[i] != '\t' && p[i] != '\n'; };
    int n = 0;
    while (in_word(n) && p[n] != ':') n++;
    // A word without a colon ends the whole parse.
    if (!in_word(n)) return;  // no colon in the word
    // The number as strtoll reads it (64 bits on every target, so a long
    // number gives the same word everywhere): blanks, a sign, digits.
    char number[WORD_MAX + 1];
    // Only leading \v, \f or \r, one sign and the digits are copied; for example "dma:5x" gives
    // "5". The 64-bit result is then cut to 32 bits.
    int m = 0, i = n + 1;
    while (in_word(i) && (p[i] == '\v' || p[i] == '\f' || p[i] == '\r')) number[m++] = p[i++];
    if (in_word(i) && (p[i] == '+' || p[i] == '-')) number[m++] = p[i++];
    while (in_word(i) && p[i] >= '0' && p[i] <= '9') number[m++] = p[i++];
    number[m] = 0;
    int32_t value = static_cast<int32_t>(std::strtoll(number, nullptr, 10));
    std::string_view key(p, static_cast<size_t>(n));
    // Unknown keys are skipped silently.
    if (key == "freq") info->freq = value;
    else if (key == "dma") info->dma = value;
    else if (key == "type") info->type = value;
    else if (key == "brightness") info->brightness = value;
    else if (key == "invert") info->invert = value;
    else if (key == "leds") info->leds = value;
    // The next word starts at the next lower-case letter after the key.
    p += n + 1;
    while (*p && !(*p >= 'a' && *p <= 'z')) p++;
  }
}

// Blocks are read back from offset 0 up to data_start in the order they were written, each one a
// 4-byte header followed by its bytes.
void serial_end_frame() {
  if (!kuvo3_serial_inited) return;
  close_block();
  int end = data_start;
  int pos = 0;
  int delay_left = KUVO3_SERIAL_FRAME_DELAY_LIMIT;
  // A header needs 4 bytes; a shorter tail ends the replay.
  while (pos + 4 <= end) {
    int c = block_buffer[pos] | block_buffer[pos + 1] << 8;
    int n = block_buffer[pos + 2] | block_buffer[pos + 3] << 8;
    int bytes = (n + 7) / 8;
    pos += 4;
    if (c == KUVO3_SERIAL_DELAY_CHANNEL) {
      int us = block_buffer[pos] | block_buffer[pos + 1] << 8;
      // The frame's limit is shared among its delays; for example three 60000 us delays wait
      // 60000, then 40000, then 0.
      if (us > delay_left) us = delay_left;
      if (us > 0) serial_delay(us);
      delay_left -= us;
    } else {
      // The bytes are clipped at data_start, so a block cannot run past the end of the frame's
      // data.
      for (int i = 0; i < bytes && pos + i < end; i++) gpio_write(c, block_buffer[pos + i]);
    }
    pos += bytes;
  }
  clear_blocks();
}

void serial_start_frame() { device_bytes_left = KUVO3_SERIAL_FRAME_DEVICE_BYTES; }

// The audio queue is emptied under the audio lock even before first use; the channel records and
// blocks are reset only once the buffers exist.
void serial_init_runtime() {
  serial_start_frame();
  vusk_lock_audio();
  serial_sound_buffer_pos.store(0, std::memory_order_release);
  vusk_unlock_audio();
  if (!kuvo3_serial_inited) return;
  // Defaults come back too: a device set up from zeroed settings (DMA 0,
  // frequency 0) is at best dark and at worst collides with the system.
  for (int c = 0; c < KUVO3_SERIAL_CHANNELS; c++)
    if (serial_channel[c]) set_defaults(serial_channel[c], c);
  clear_blocks();
}

// Drops blocks gathered since the last serial_end_frame without replaying them.
void serial_init_frame() {
  if (kuvo3_serial_inited) clear_blocks();
}

void serial_exit_runtime() {}

void mix_serial_sound_buffer(int16_t *samples, int count) {
  int queued = serial_sound_buffer_pos.load(std::memory_order_acquire);
  // Each byte covers four samples; for example count 1024 consumes at most 256 queued bytes.
  int k = queued < count / 4 ? queued : count / 4;
  if (k <= 0) return;
  for (int i = 0; i < k; i++) {
    // For example, byte 200 adds 72 * 256 = 18432. The cast through uint16_t wraps the sum instead
    // of clipping it.
    int add = (sound_queue[i] - 128) * 256;
    for (int j = 0; j < 4; j++) {
      int16_t &s = samples[4 * i + j];
      s = static_cast<int16_t>(static_cast<uint16_t>(s + add));
    }
  }
  // The bytes not yet played move to the front of the queue.
  std::memmove(sound_queue, sound_queue + k, static_cast<size_t>(queued - k));
  serial_sound_buffer_pos.store(queued - k, std::memory_order_release);
}
