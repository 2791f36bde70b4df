// Sample sounds: records, their channels, and "CSND" chunks in archives.
#include <string.h>

#include "control_fixture.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "sound/csound.h"

namespace {

using bytes = std::vector<uint8_t>;

class SampleSound : public ControlTest {
protected:
  void SetUp() override {
    ControlTest::SetUp();
    // Marks the device as up, since play and stop do nothing without it.
    vusk_sound_inited = 1;
  }
  void TearDown() override {
    vusk_sound_inited = 0;
    ControlTest::TearDown();
  }

  // Builds a 16-bit sound whose sample i is first_value + i, written between lock and release.
  // loop is set afterwards.
  static csound *make(int length, int first_value, int loop = 0) {
    csound *s = vusk_create_sound(length, 16);
    int16_t *d = static_cast<int16_t *>(vusk_sound_lock(s));
    for (int i = 0; i < length; i++) d[i] = static_cast<int16_t>(first_value + i);
    vusk_sound_release(s);
    s->loop = loop;
    return s;
  }

  // Copies the saved bytes out of the memory buffer before closing it.
  static bytes save(cpod *pod) {
    cfile *f = vusk_create_buffer(0);
    EXPECT_EQ(vusk_save_pod_file(pod, f), 0);
    bytes out(f->data, f->data + f->size);
    vusk_fclose(f);
    return out;
  }
  static cpod *load(bytes b) {
    cfile *f = vusk_fopen_memory(b.data(), static_cast<int>(b.size()));
    cpod *pod = vusk_load_pod_file(f);
    vusk_fclose(f);
    return pod;
  }
  static void put32(bytes &b, size_t at, int32_t v) {
    // Writes v little-endian at offset at, so -5 becomes FB FF FF FF.
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }
};

// Lengths of 0 and up with widths 8 or 16 are made. Negative lengths, other widths and a length of
// 0x7fffffff are refused. Each sound made counts one live item until destroyed, and starts at
// 22050 Hz, mono, volume 256, with no channel and playing from its data.
TEST_F(SampleSound, CreateChecksItsArgumentsAndCountsALiveObject) {
  const int live = vusk_items_created.load();
  struct Case {
    int length, bits;
    bool made;
  } cases[] = {{100, 16, true}, {0, 16, true},  {7, 8, true},    {-1, 16, false},
               {10, 12, false}, {10, 0, false}, {10, 32, false}, {0x7fffffff, 16, false}};
  for (const Case &c : cases) {
    csound *s = vusk_create_sound(c.length, c.bits);
    EXPECT_EQ(s != nullptr, c.made) << c.length << " " << c.bits;
    if (!s) continue;
    EXPECT_EQ(vusk_items_created.load(), live + 1);
    EXPECT_EQ(s->length, c.length);
    EXPECT_EQ(s->frequency, 22050);
    EXPECT_EQ(s->channels, 1);
    EXPECT_EQ(s->volume, 256);
    EXPECT_EQ(s->channel, -1);
    EXPECT_EQ(s->play_data, s->data);
    vusk_destroy_sound(s);
    EXPECT_EQ(vusk_items_created.load(), live);
  }
  vusk_destroy_sound(nullptr);
}

// Sounds use channels 8-15; 8 holds an effect, so s[0]-s[6] take 9-15 in order. Once all are full,
// the shortest sound on 12-15 is replaced: lengths 130, 140, 150 and 160 there pick s[3] on 12,
// and the new sound starts at position 0.
TEST_F(SampleSound, PlayTakesAFreeUpperChannelThenTheShortestOfTheLastFour) {
  csound *s[10];
  for (int i = 0; i < 10; i++) s[i] = make(100 + 10 * i, 0);
  mix_channels[8].sfx = sfx(1);  // not free
  for (int i = 0; i < 7; i++) vusk_play_sound(s[i]);
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(s[i]->channel, 9 + i);
    EXPECT_EQ(mix_channels[9 + i].sound, s[i]);
    EXPECT_EQ(vusk_sound_is_playing(s[i]), 1);
  }
  // All taken: the shortest of 12-15 is s[3] on channel 12.
  mix_channels[12].sound_pos = 50;
  vusk_play_sound(s[7]);
  EXPECT_EQ(s[7]->channel, 12);
  EXPECT_EQ(mix_channels[12].sound_pos, 0);
  EXPECT_EQ(vusk_sound_is_playing(s[3]), 0);
  // Now s[4] (channel 13) is the shortest; a looping one is never replaced.
  s[4]->loop = 1;
  vusk_play_sound(s[8]);
  // With s[4] looping, the next start gets no channel at all, even though s[5] and s[6] do not
  // loop.
  EXPECT_EQ(s[8]->channel, -1);
  // Playing one that plays restarts it on a channel of its own choice.
  vusk_stop_sound(s[0]);
  EXPECT_EQ(mix_channels[9].sound, nullptr);
  EXPECT_EQ(s[0]->channel, -1);
  // s[6] was on channel 15; replaying it stops it there and takes free channel 9.
  vusk_play_sound(s[6]);
  EXPECT_EQ(s[6]->channel, 9);
  EXPECT_EQ(mix_channels[15].sound, nullptr);

  // Destroying a playing sound frees its channel.
  vusk_destroy_sound(s[6]);
  EXPECT_EQ(mix_channels[9].sound, nullptr);
  for (int i : {0, 1, 2, 3, 4, 5, 7, 8, 9}) vusk_destroy_sound(s[i]);
  // Once every sound is destroyed, no channel points at one.
  for (const mix_channel_state &ch : mix_channels) EXPECT_EQ(ch.sound, nullptr);
}

// While the device is down, play assigns no channel, volume changes are ignored and stop leaves
// the channel set. Destroy still clears the channel.
TEST_F(SampleSound, NothingPlaysOrStopsBeforeTheDeviceIsUp) {
  csound *s = make(100, 0);
  vusk_sound_inited = 0;
  vusk_play_sound(s);
  EXPECT_EQ(s->channel, -1);
  csound_set_volume(s, 10);
  EXPECT_EQ(s->volume, 256);
  vusk_sound_inited = 1;
  vusk_play_sound(s);
  ASSERT_EQ(s->channel, 8);
  vusk_sound_inited = 0;
  vusk_stop_sound(s);
  EXPECT_EQ(s->channel, 8);
  // Destroy still takes it off, so no channel keeps a freed sound.
  vusk_destroy_sound(s);
  EXPECT_EQ(mix_channels[8].sound, nullptr);
}

TEST_F(SampleSound, PlaysThroughTheMixer) {
  csound *s = make(100, 1, 1);
  vusk_play_sound(s);
  // A looping sound of values 1 to 100 at full volume comes out unchanged and repeats: output 100
  // is 1 again, and output 249 is 50.
  const std::vector<int16_t> out = callback(250);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[99], 100);
  EXPECT_EQ(out[100], 1);
  EXPECT_EQ(out[249], 50);
  vusk_destroy_sound(s);
}

TEST_F(SampleSound, ArchiveRoundTripThenPlay) {
  cpod *pod = vusk_create_pod(0);
  csound *s = make(300, -150);
  csound_set_frequency(s, 11025);
  cpod_add_item(pod, VUSK_TYPE_SOUND, s);
  const int live = vusk_items_created.load();
  const bytes data = save(pod);
  vusk_destroy_pod(pod);
  // Destroying the pod also destroys the sound it holds, so the live count drops by two.
  EXPECT_EQ(vusk_items_created.load(), live - 2);  // pod and sound freed

  // "CPOD" chunk (8 + 68), then "CSND" with its length field.
  ASSERT_EQ(data.size(), 76u + 8 + 24 + 600);
  EXPECT_EQ(memcmp(&data[76], "CSND", 4), 0);
  // 624 is 24 bytes of fields plus 300 samples of 2 bytes each. The file is the 76-byte pod chunk,
  // 8 bytes of chunk header, and those 624.
  EXPECT_EQ(data[80] | data[81] << 8, 624);

  cpod *back = load(data);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->count, 1);
  csound *r = static_cast<csound *>(cpod_get_item(back, 0, VUSK_TYPE_SOUND));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->length, 300);
  EXPECT_EQ(r->bits, 16);
  EXPECT_EQ(r->frequency, 11025);
  EXPECT_EQ(r->channel, -1);
  // The loaded sound plays on channel 8 with its saved samples intact.
  vusk_play_sound(r);
  const std::vector<int16_t> out = callback(300);
  for (int i = 0; i < 300; i++) ASSERT_EQ(out[i], -150 + i) << i;
  ASSERT_EQ(r->channel, 8);
  vusk_destroy_pod(back);  // destroys the playing sound and frees its channel
  EXPECT_EQ(mix_channels[8].sound, nullptr);
}

TEST_F(SampleSound, DamagedChunksAreRefused) {
  cpod *pod = vusk_create_pod(0);
  cpod_add_item(pod, VUSK_TYPE_SOUND, make(40, 0));
  cpod_add_item(pod, VUSK_TYPE_SOUND, make(10, 0));
  const bytes good = save(pod);
  vusk_destroy_pod(pod);
  // The second chunk follows 8 header bytes, 24 field bytes and 40 two-byte samples. Within a
  // chunk, offset 4 is the chunk length, 8 the sample count and 12 the bit width.
  const size_t first = 76, second = first + 8 + 24 + 80;
  const int live = vusk_items_created.load();

  struct Case {
    const char *name;
    size_t at;
    int32_t value;
    size_t cut;  // bytes kept, 0 = all
    int items;   // sounds read back
  } cases[] = {
      {"Intact", 0, 0, 0, 2},
      {"HugeLength", first + 8, 0x40000000, 0, 1},  // passed over by its length field
      {"NegativeLength", first + 8, -5, 0, 1},
      {"OddBits", first + 12, 12, 0, 1},
      {"LengthPastTheData", second + 8, 11, 0, 1},  // one sample more than there is
      {"Truncated", 0, 0, second + 8 + 24 + 10, 1},
      {"BadChunkLengthToo", first + 4, 0x7fffffff, 0, 0},
  };
  // A damaged first chunk is passed over by its chunk length, so the second still loads. Cutting
  // the second chunk's data to 10 of 20 bytes drops it. After each case the live count is back
  // where it started, so refused chunks leave no objects behind.
  for (const Case &c : cases) {
    bytes b = good;
    // Intact writes nothing; each other in-place case writes one field.
    if (c.name != std::string("Intact") && c.at) put32(b, c.at, c.value);
    // This case breaks both the chunk length and the sample count of the first chunk, and nothing
    // is read back.
    if (c.name == std::string("BadChunkLengthToo")) put32(b, first + 8, -1);
    if (c.cut) b.resize(c.cut);
    cpod *back = load(b);
    const int n = back ? back->count : 0;
    EXPECT_EQ(n, c.items) << c.name;
    if (back) vusk_destroy_pod(back);
    EXPECT_EQ(vusk_items_created.load(), live) << c.name;
  }
}

TEST_F(SampleSound, SmallAccessors) {
  csound *s = make(4, 0);
  // Null arguments to lock, is_playing, play and stop are tolerated, and status reads 0 here.
  EXPECT_EQ(vusk_sound_lock(s), s->data);
  EXPECT_EQ(vusk_sound_lock(nullptr), nullptr);
  csound_set_volume(s, 99);
  EXPECT_EQ(s->volume, 99);
  EXPECT_EQ(vusk_get_sound_position(s), 0);
  vusk_set_sound_position(s, 3);
  EXPECT_EQ(vusk_sound_status(), 0);
  EXPECT_EQ(vusk_sound_is_playing(nullptr), 0);
  vusk_play_sound(nullptr);
  vusk_stop_sound(nullptr);
  vusk_destroy_sound(s);
}

}  // namespace
