// Serial channels: bit-stream block layout, replay onto the GPIO bytes, the
// audio queue and its mix, channel parameters and runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cart/ccart.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "console/serial/k3_serial.h"
#include "hw/k3_gpio.h"

namespace {

// Every show_message call is recorded here as "text/ms". The vector is at namespace scope so the
// hook lambda in SetUp can append to it without captures. SetUp clears it after the hook is
// installed.
std::vector<std::string> messages;

// Each test runs on freshly reset console state, with a new cart as the memory cart and with both
// the serial runtime and the frame reset. TearDown resets the serial runtime again before the cart
// is destroyed.
class Serial : public ::testing::Test {
protected:
  void SetUp() override {
    cstate_reset_all(&pstate);
    cstate_attach();
    // The whole app hook set is cleared first, so show_message is the only app hook a test can
    // reach.
    k3_console_hooks.app = {};
    k3_console_hooks.app.show_message = [](const char *text, int ms) {
      messages.push_back(std::string(text) + "/" + std::to_string(ms));
    };
    messages.clear();
    cart = vusk_create_kuvo3_cart();
    ASSERT_NE(cart, nullptr);
    pstate.memory_cart = cart;
    serial_init_runtime();
    // serial_init_frame empties the block buffer, as its later call inside a test shows.
    // serial_init_runtime restores channel defaults and empties the audio queue.
    serial_init_frame();
  }
  void TearDown() override {
    serial_init_runtime();
    pstate.memory_cart = nullptr;
    k3_console_hooks.app = {};
    vusk_destroy_kuvo3_cart(cart);
    cstate_reset_all(&pstate);
  }
  void poke(int a, int v) { kuvo3_poke(&pstate, cart, a, v); }
  int peek(int a) { return kuvo3_peek(&pstate, cart, a); }
  // Copies only the used part of the block buffer, widened to int, so whole layouts can be
  // compared against brace lists.
  std::vector<int> blocks() {
    const unsigned char *b = serial_block_buffer();
    int n = serial_block_buffer_used();
    return std::vector<int>(b, b + n);
  }
  ccart *cart = nullptr;
};

// A block is a 16-bit little-endian channel, a 16-bit bit count, then (count+7)/8 data bytes. A
// write to the open block's channel extends that block, and a write to another channel closes it.
// Channel 255 carries bits/8 as a 16-bit payload, so 800 bits give 100, 0.
TEST_F(Serial, BlocksMergeBySameChannelAndSplitOnAnother) {
  poke(0x4300, 0xa5);
  poke(0x4301, 0x3c);
  EXPECT_EQ(write_to_serial_channel(3, 0x4300, 8), 8);
  EXPECT_EQ(write_to_serial_channel(3, 0x4301, 8), 8);
  EXPECT_EQ(write_to_serial_channel(255, 0, 100 * 8), 16);
  // The open block's count is written when it closes.
  EXPECT_EQ(blocks(), (std::vector<int>{3, 0, 16, 0, 0xa5, 0x3c, 255, 0, 0, 0, 100, 0}));
  // Starts a fresh block buffer for the second layout.
  serial_init_frame();

  EXPECT_EQ(write_to_serial_channel(3, 0x4300, 8), 8);
  EXPECT_EQ(write_to_serial_channel(4, 0x4300, 4), 4);
  EXPECT_EQ(write_to_serial_channel(3, 0x4301, 8), 8);
  EXPECT_EQ(write_to_serial_channel(0x12, 0x4300, 3), 3);
  // Every write here changes channel, so each gets its own block. The 4-bit block keeps the low
  // nibble of 0xa5 (0x05) and the 3-bit block its low three bits (0x05). Only the last block,
  // still open, shows a count of 0.
  EXPECT_EQ(blocks(), (std::vector<int>{3, 0, 8, 0, 0xa5, 4, 0, 4, 0, 0x05, 3, 0, 8, 0, 0x3c, 0x12, 0, 0, 0, 0x05}));
}

// Bits are taken from the low end of each source byte and appended at the next free bit of the
// open block, not at the next byte boundary.
TEST_F(Serial, BitsArePackedLeastSignificantFirstAcrossCalls) {
  poke(0x4300, 0x05);  // bits 1,0,1
  poke(0x4301, 0xff);
  write_to_serial_channel(7, 0x4300, 3);
  write_to_serial_channel(7, 0x4301, 6);
  write_to_serial_channel(255, 0, 0x1234 * 8);
  // 101 then 111111: 0b11111101 and a ninth bit 1; the open delay block's
  // count field is written when it closes.
  EXPECT_EQ(blocks(), (std::vector<int>{7, 0, 9, 0, 0xfd, 0x01, 255, 0, 0, 0, 0x34, 0x12}));
}

// At frame end, the last whole byte each channel sent lands at 0x5f80 plus the channel. Channel 5
// sent 1, 2, 3, so 0x5f85 reads 3; channel 6 sent 2, so 0x5f86 reads 2. The same value shows
// through gpio_read, and the buffer is emptied.
TEST_F(Serial, FrameEndReplaysLastByteOntoTheGpioByte) {
  poke(0x4300, 1);
  poke(0x4301, 2);
  poke(0x4302, 3);
  write_to_serial_channel(5, 0x4300, 24);
  write_to_serial_channel(255, 0, 8 * 50);
  write_to_serial_channel(6, 0x4301, 8);
  // Nothing is replayed before the frame ends.
  EXPECT_EQ(peek(0x5f85), 0);
  serial_end_frame();
  EXPECT_EQ(peek(0x5f85), 3);
  EXPECT_EQ(peek(0x5f86), 2);
  EXPECT_EQ(gpio_read(5), 3);
  EXPECT_EQ(serial_block_buffer_used(), 0);
  // Channels past the 128 GPIO bytes reach no memory.
  write_to_serial_channel(200, 0x4300, 8);
  serial_end_frame();
  // Raw RAM at 0x5f80 + 200 is read directly, not through peek, to show nothing was stored there.
  EXPECT_EQ(pstate.kuvo3_ram[0x5f80 + 200], 0);
}

TEST_F(Serial, LongStreamsContinueInMoreBlocks) {
  // Sprite sheet and map: 12 KiB that read back as written.
  for (int i = 0; i < 0x3000; i++) poke(i, i & 0xff);
  // That is 98304 bits, so the writer has to split them over several channel-9 blocks, yet it
  // still returns every bit as written.
  const int bits = 0x3000 * 8;  // more than a count field holds
  EXPECT_EQ(write_to_serial_channel(9, 0, bits), bits);
  write_to_serial_channel(255, 0, 8);
  std::vector<int> b = blocks();
  ASSERT_GT(b.size(), 8u);
  int pos = 0, total = 0, data_bytes = 0;
  // Walks the blocks by their headers, skipping (n+7)/8 data bytes after each. For channel 9 it
  // checks that the data continues the i & 0xff pattern from where the previous block stopped, and
  // sums the counts.
  while (pos + 4 <= static_cast<int>(b.size())) {
    int ch = b[pos] | b[pos + 1] << 8, n = b[pos + 2] | b[pos + 3] << 8;
    pos += 4;
    if (ch == 9) {
      for (int i = 0; i < (n + 7) / 8; i++) EXPECT_EQ(b[pos + i], (data_bytes + i) & 0xff);
      data_bytes += (n + 7) / 8;
      total += n;
    }
    pos += (n + 7) / 8;
  }
  // The delay block is still open: its count field is written at the close.
  EXPECT_EQ(pos, static_cast<int>(b.size()) - 2);
  EXPECT_EQ(total, bits);
  serial_end_frame();
  // The last byte sent came from address 0x2fff, whose pattern value is 0xff, so that value
  // reaches GPIO byte 9.
  EXPECT_EQ(peek(0x5f89), 0xff);
}

// Each call asks for 0x7fff bytes, alternating channels 2 and 1 so no call merges with the one
// before. The loop stops at the first message or after 20 calls.
TEST_F(Serial, OverflowShowsMessageAndAppendsNothing) {
  const int bits = 0x7fff * 8;
  int calls = 0;
  while (messages.empty() && calls < 20) {
    write_to_serial_channel(calls & 1 ? 1 : 2, 0x4300, bits);
    calls++;
  }
  // The overflow is reported with a 1000 ms display time. calls reaches 8 because the refused call
  // is counted too.
  ASSERT_EQ(messages, (std::vector<std::string>{"serial buffer overflow/1000"}));
  EXPECT_EQ(calls, 8);
  EXPECT_LE(serial_block_buffer_used(), 0x3fffa);
  // Ending the frame replays and empties the full buffer before TearDown.
  serial_end_frame();
}

TEST_F(Serial, OutOfRangeChannelsAndEmptyWritesDoNothing) {
  // Counts the allocated records in serial_channel, so the test can show that none of the calls
  // below allocates one.
  auto records = [] {
    int n = 0;
    for (serial_channel_info *c : serial_channel) n += c != nullptr;
    return n;
  };
  int before = records();
  // -2147483647 - 1 spells INT_MIN as an int expression, since the literal 2147483648 does not fit
  // an int.
  for (int ch : {-1, 4096, 0x7fffffff, -2147483647 - 1}) {
    EXPECT_EQ(write_to_serial_channel(ch, 0, 8), 0);
    EXPECT_EQ(allocate_channel(ch), nullptr);
    set_serial_parameters(ch, "freq:5");
  }
  // Channel 3000 is in range, but a zero or negative bit count returns 0 before any record is
  // made.
  EXPECT_EQ(write_to_serial_channel(3000, 0, 0), 0);
  EXPECT_EQ(write_to_serial_channel(3000, 0, -5), 0);
  EXPECT_EQ(serial_channel[3000], nullptr);
  EXPECT_EQ(records(), before);
}

// SPI channel 0x100 accepts all 16 bits and leaves the source bytes as they were. LED channel
// 0x412 accepts 96 bits and counts one write in its record. Neither channel adds anything to the
// block buffer.
TEST_F(Serial, SpiEchoesBytesAndLedChannelsSucceed) {
  poke(0x4300, 0x11);
  poke(0x4301, 0x22);
  EXPECT_EQ(write_to_serial_channel(0x100, 0x4300, 16), 16);
  EXPECT_EQ(peek(0x4300), 0x11);
  EXPECT_EQ(peek(0x4301), 0x22);
  EXPECT_EQ(write_to_serial_channel(0x412, 0x4300, 96), 96);
  ASSERT_NE(serial_channel[0x412], nullptr);
  EXPECT_EQ(serial_channel[0x412]->written, 1);
  EXPECT_EQ(serial_block_buffer_used(), 0);
}

// The SPI and LED channels share a frame's allowance of bytes: once it is
// spent their exchanges are refused until the next frame.
TEST_F(Serial, DeviceChannelsShareAFramesAllowance) {
  const int bits = 0x7fff * 8;
  // Two SPI and two LED channels. c.channel ^ 1 flips the lowest bit, giving another channel of
  // the same kind, such as 0x101 for 0x100 or 0x4fe for 0x4ff.
  struct Case {
    int channel;
  } cases[] = {{0x100}, {0x101}, {0x400}, {0x4ff}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.channel);
    serial_start_frame();
    int done = 0;
    while (done < 100 && write_to_serial_channel(c.channel, 0, bits) == bits) done++;
    EXPECT_EQ(done, KUVO3_SERIAL_FRAME_DEVICE_BYTES / 0x7fff);
    EXPECT_EQ(write_to_serial_channel(c.channel ^ 1, 0, bits), 0) << "the allowance is the frame's, not the channel's";
    EXPECT_EQ(write_to_serial_channel(3, 0, 8), 8) << "bit streams have their own buffer";
    // A new frame restores the full allowance.
    serial_start_frame();
    EXPECT_EQ(write_to_serial_channel(c.channel, 0, bits), bits);
  }
}

TEST_F(Serial, ParametersAndTheirLifeAcrossRuns) {
  set_serial_parameters(0x400, "freq:1000000 dma:5");
  serial_channel_info *c = serial_channel[0x400];
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->freq, 1000000);
  EXPECT_EQ(c->dma, 5);
  // type and brightness were not given, so they hold their defaults.
  EXPECT_EQ(c->type, 0x100800);
  EXPECT_EQ(c->brightness, 55);
  EXPECT_EQ(c->channel, 0x400);
  // Channel 0x400 maps to group 4, index 0.
  EXPECT_EQ(c->group, 4);
  EXPECT_EQ(c->index, 0);

  // A bare number with no key sets freq.
  set_serial_parameters(0x401, "400000");
  EXPECT_EQ(serial_channel[0x401]->freq, 400000);
  // Leading blanks are skipped, and the unknown key bogus is passed over without stopping the keys
  // after it.
  set_serial_parameters(0x401, "  type:7 brightness:9 invert:1 leds:30 bogus:4 freq:12");
  EXPECT_EQ(serial_channel[0x401]->type, 7);
  EXPECT_EQ(serial_channel[0x401]->brightness, 9);
  EXPECT_EQ(serial_channel[0x401]->invert, 1);
  EXPECT_EQ(serial_channel[0x401]->leds, 30);
  EXPECT_EQ(serial_channel[0x401]->freq, 12);
  // A word without ':' ends the series.
  set_serial_parameters(0x401, "dma:3 oops freq:1");
  EXPECT_EQ(serial_channel[0x401]->dma, 3);
  EXPECT_EQ(serial_channel[0x401]->freq, 12);

  // Once the channel has been written, later parameters are ignored, so freq keeps 1000000.
  write_to_serial_channel(0x400, 0x4300, 8);
  set_serial_parameters(0x400, "freq:7");
  EXPECT_EQ(c->freq, 1000000);

  // A new run puts the defaults back and accepts parameters again.
  serial_init_runtime();
  EXPECT_EQ(c->freq, 800000);
  EXPECT_EQ(c->dma, 10);
  EXPECT_EQ(c->written, 0);
  set_serial_parameters(0x400, "freq:7");
  EXPECT_EQ(c->freq, 7);
}

// Settings words are read in place: the next word may start right after a
// colon inside this one, a number stops where strtoll stops, and a word is
// its first 1023 characters.
TEST_F(Serial, ParameterWordsAsTheyRun) {
  // 1030 'x' characters put the colon past a word's 1023, so nothing in this string is applied.
  const std::string no_colon_in_reach = std::string(1030, 'x') + ":1 freq:3";
  const std::string long_number = "freq:" + std::string(1100, '1');
  // Each case gives the freq, dma and brightness expected after its text. In "freq:12dma:5",
  // strtoll stops at 'd' and dma:5 still applies. "a:a:freq:9" reaches freq through the colons
  // inside the unknown keys. "freq:dma:3" gives freq 0, since strtoll reads no digits. \v is a
  // blank that strtoll skips.
  struct {
    const char *name;
    std::string text;
    int32_t freq, dma, brightness;
  } cases[] = {
      {"words run together", "freq:12dma:5", 12, 5, 55},
      {"keys inside keys", "a:a:freq:9", 9, 10, 55},
      {"signs", "freq:-5 dma:+7", -5, 7, 55},
      {"a blank the number skips", "freq:\v42", 42, 10, 55},
      {"no number", "freq:dma:3", 0, 3, 55},
      {"colon past the word's reach", no_colon_in_reach, 800000, 10, 55},
      // The 64-bit reading saturates; the low 32 bits of its largest value,
      // the same on 32-bit targets.
      {"a number past the word's reach", long_number, -1, 10, 55},
      {"digits then a key", "brightness:3 4 dma:2", 800000, 2, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the defaults (freq 800000, dma 10, brightness 55), so only that case's
    // text changes them.
    serial_init_runtime();
    set_serial_parameters(0x402, c.text.c_str());
    const serial_channel_info *info = serial_channel[0x402];
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->freq, c.freq);
    EXPECT_EQ(info->dma, c.dma);
    EXPECT_EQ(info->brightness, c.brightness);
  }
}

TEST_F(Serial, AudioQueueFillsToItsSizeAndMixesFourSamplesAByte) {
  poke(0x4300, 0x90);
  poke(0x4301, 0x70);
  // Channel 0x808 queues whole bytes only: 16 bits add two, and a 7-bit write adds none.
  EXPECT_EQ(write_to_serial_channel(0x808, 0x4300, 16), 16);
  EXPECT_EQ(serial_sound_buffer_pos.load(), 2);
  write_to_serial_channel(0x808, 0x4300, 7);  // less than a byte
  EXPECT_EQ(serial_sound_buffer_pos.load(), 2);

  std::vector<int16_t> out(6, 100);
  out[0] = 32767;
  // out[0] starts at 32767 to show the sum wrapping rather than clamping: 32767 + 4096 = 36863,
  // stored as 36863 - 65536 = -28673.
  mix_serial_sound_buffer(out.data(), static_cast<int>(out.size()));
  // Six samples take one byte: (0x90 - 128) * 256 = 4096, wrapping at 16 bits.
  EXPECT_EQ(out, (std::vector<int16_t>{-28673, 4196, 4196, 4196, 100, 100}));
  EXPECT_EQ(serial_sound_buffer_pos.load(), 1);
  std::vector<int16_t> more(8, 0);
  mix_serial_sound_buffer(more.data(), 8);
  // The second byte, 0x70, gives (0x70 - 128) * 256 = -4096 across four samples, which empties the
  // queue.
  EXPECT_EQ(more, (std::vector<int16_t>{-4096, -4096, -4096, -4096, 0, 0, 0, 0}));
  EXPECT_EQ(serial_sound_buffer_pos.load(), 0);

  // After three 0x7fff-byte writes the queue stands at KUVO3_SERIAL_SOUND_SIZE.
  for (int i = 0; i < 3; i++) write_to_serial_channel(0x808, 0x4300, 0x7fff * 8);
  EXPECT_EQ(serial_sound_buffer_pos.load(), KUVO3_SERIAL_SOUND_SIZE);
  std::vector<int16_t> big(40, 0);
  mix_serial_sound_buffer(big.data(), 40);
  // 40 samples at four per byte take 10 bytes off the queue.
  EXPECT_EQ(serial_sound_buffer_pos.load(), KUVO3_SERIAL_SOUND_SIZE - 10);
  // A further write tops the queue back up to its size.
  write_to_serial_channel(0x808, 0x4300, 0x7fff * 8);
  EXPECT_EQ(serial_sound_buffer_pos.load(), KUVO3_SERIAL_SOUND_SIZE);
  serial_init_runtime();
  EXPECT_EQ(serial_sound_buffer_pos.load(), 0);
}

}  // namespace
