// Music handles over a stand-in XM player.
#include "control_fixture.h"
#include "sound/cmusic.h"

namespace {

struct FakeXm {
  static inline int loads, destroys, stops, forgets, started_order, started_loop, started_rate, playing;
  static inline xm_module *module;
  // A fixed address that is only compared, never read.
  static inline xm_module *const good = reinterpret_cast<xm_module *>(0x1000);
  static xm_module *load(const char *path) { return std::string(path) == "song.xm" ? (loads++, good) : nullptr; }
  static xm_module *load_file(cfile *) { return loads++, good; }
  static void destroy(xm_module *) { destroys++; }
  static void start(xm_module *m, int rate, int order, int loop) {
    module = m;
    started_rate = rate;
    started_order = order;
    started_loop = loop;
    playing = 1;
  }
  static void stop(int forget) {
    stops++;
    playing = 0;
    if (forget) {
      forgets++;
      module = nullptr;
    }
  }
  static int is_playing() { return playing && module; }
};

class Music : public ControlTest {
protected:
  void SetUp() override {
    ControlTest::SetUp();
    FakeXm::loads = FakeXm::destroys = FakeXm::stops = FakeXm::forgets = FakeXm::playing = 0;
    FakeXm::module = nullptr;
    // Zeroing first leaves any hook not assigned below null.
    vusk_sound_hooks.xm_player = {};
    vusk_sound_hooks.xm_player.playing = FakeXm::is_playing;
    vusk_sound_hooks.xm_player.load = FakeXm::load;
    vusk_sound_hooks.xm_player.load_from_file = FakeXm::load_file;
    vusk_sound_hooks.xm_player.destroy = FakeXm::destroy;
    vusk_sound_hooks.xm_player.start = FakeXm::start;
    vusk_sound_hooks.xm_player.stop = FakeXm::stop;
  }
  void TearDown() override {
    vusk_sound_hooks.xm_player = {};
    ControlTest::TearDown();
  }
};

TEST_F(Music, LoadPlayFadeAndDestroy) {
  cmusic *m = vusk_create_music();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->module, nullptr);
  cmusic_play(m, 0, 0, 0);  // no module: nothing
  EXPECT_EQ(vusk_get_current_music(), nullptr);
  // Load reports failure as 1: an unknown file, a null path and a null handle all fail. Success
  // returns 0 and stores the module.
  EXPECT_EQ(cmusic_load(m, "missing.xm"), 1);
  EXPECT_EQ(cmusic_load(m, nullptr), 1);
  EXPECT_EQ(cmusic_load(nullptr, "song.xm"), 1);
  EXPECT_EQ(cmusic_load(m, "song.xm"), 0);
  EXPECT_EQ(m->module, FakeXm::good);

  fade_vol = 0;
  // Starting with a 1000 ms fade from level 0 sets fading state 1, and 500 ms later the level is
  // half of 0x10000. The player gets rate 22050, with the order and loop flag passed through.
  cmusic_play(m, 1000, 7, 1);
  EXPECT_EQ(vusk_get_current_music(), m);
  EXPECT_EQ(FakeXm::started_rate, 22050);
  EXPECT_EQ(FakeXm::started_order, 7);
  EXPECT_EQ(FakeXm::started_loop, 1);
  EXPECT_EQ(vusk_music_get_fading_state(), 1);
  EXPECT_EQ(vusk_music_is_playing(), 1);  // level 0, but the target is not
  FakeClock::now += 500;
  vusk_update_music_fading();
  EXPECT_EQ(fade_vol.load(), 0x8000);

  // Fading out to 0 stops the player; the handle stays current.
  cmusic_stop(nullptr, 0);
  EXPECT_EQ(FakeXm::playing, 0);
  EXPECT_EQ(vusk_music_is_playing(), 0);
  EXPECT_EQ(vusk_get_current_music(), m);

  // Loading into the current handle stops the player and drops the old module.
  const int destroys = FakeXm::destroys;
  // A second load into the current handle stops the player with forget set and destroys the old
  // module once.
  EXPECT_EQ(cmusic_load_from_file(m, reinterpret_cast<cfile *>(8)), 0);
  EXPECT_EQ(FakeXm::destroys, destroys + 1);
  EXPECT_GT(FakeXm::forgets, 0);

  cmusic *other = vusk_create_music();
  disable_music(other);  // not current: nothing
  const int stops = FakeXm::stops;
  // Disabling acts only on the current handle, costing exactly one stop.
  disable_music(m);
  EXPECT_EQ(FakeXm::stops, stops + 1);
  vusk_destroy_music(other);

  // Destroying the current handle clears it as current and makes the player forget its module;
  // destroying null is ignored.
  vusk_destroy_music(m);
  EXPECT_EQ(vusk_get_current_music(), nullptr);
  EXPECT_EQ(FakeXm::module, nullptr);
  vusk_destroy_music(nullptr);
  EXPECT_EQ(CountingLock::depth, 0);
}

TEST_F(Music, WithoutAPlayerNothingLoads) {
  // With no player hooks, loading fails and play never makes the handle current.
  vusk_sound_hooks.xm_player = {};
  cmusic *m = vusk_create_music();
  EXPECT_EQ(cmusic_load(m, "song.xm"), 1);
  cmusic_play(m, 0, 0, 0);
  EXPECT_EQ(vusk_get_current_music(), nullptr);
  vusk_destroy_music(m);
}

}  // namespace
