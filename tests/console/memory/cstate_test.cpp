// The console state's groups: what a reboot clears and keeps, and how the
// record is wired to the lower layers.
#include <cstring>

#include "cart/cart_hooks.h"
#include "lang/lconsole.h"
#include "memory_fixture.h"

namespace {

// Gives a distinct non-null pointer value for each n from 1 up, 0x1000 apart; for example, n = 2
// gives 0x2000. The tests only compare these values and never read through them.
cbitmap *fake_bitmap(int n) { return reinterpret_cast<cbitmap *>(static_cast<uintptr_t>(0x1000 * n)); }
// Pods are spaced 0x2000 apart. Each check compares a field only with the value stored in that
// same field, so overlaps with fake_bitmap values don't matter.
cpod *fake_pod(int n) { return reinterpret_cast<cpod *>(static_cast<uintptr_t>(0x2000 * n)); }

}  // namespace

// Sets one field in every group, runs the reboot reset, then checks two sets of fields. Resources,
// three of the four paths, counters, language memory accounting, the memory cart and the tab keep
// their values. Cart data, run state, drawing, buttons, audio, RAM, frame rate and text all read
// zero.
TEST(ConsoleState, RebootClearsTheMachineAndKeepsResourcesAndFolders) {
  // The value-initialising new starts every field at zero, so only the fields set below can differ
  // from zero before the reset.
  cstate *s = new cstate{};
  s->resources.draw_target = fake_bitmap(1);
  s->resources.displays[3] = fake_bitmap(2);
  s->resources.screen = fake_bitmap(3);
  s->resources.font = fake_pod(1);
  s->resources.interface_pod = fake_pod(2);
  s->resources.data_pod = fake_pod(3);
  s->resources.exec_mode = 1;
  std::strcpy(s->paths.carts_root, "/carts/");
  std::strcpy(s->paths.cdata_folder, "/cdata/");
  std::strcpy(s->paths.current_folder, "games/");
  std::strcpy(s->paths.cart_filename, "jump.k3");
  s->counters.boot_frame = 12;
  s->lang_memory.memory_charged = 5000;
  // memory_cart only needs a recognisable pointer value here, so a pod value is cast to the cart
  // type.
  s->memory_cart = reinterpret_cast<ccart *>(fake_pod(4));
  s->tabs.current_tab = 3;

  // From here on, every field set is one the reset is expected to clear.
  s->cart_data.cdata[5] = 9;
  s->cart_data.cdata_changed = 1;
  std::strcpy(s->cart_data.param_current, "level=2");
  s->run.run_mode = 1;
  s->run.pending_action = 3;
  s->run.reset_glitch = 4;
  s->draw.ds.pen = 7;
  s->draw.ds.camera_x = -3;
  s->buttons.b.held[2][4] = 1;
  s->buttons.key_queue_len = 3;
  // The audio fields are atomics, so they are written with store and read with load, as the mixer
  // side does.
  s->audio.reverb.store(3);
  s->audio.music_mask.store(5);
  // Setting both a low byte and the very last byte 0xffff shows that the reset clears all 64 KiB
  // of RAM, not just the part below 0x8000.
  s->kuvo3_ram[0x4300] = 1;
  s->kuvo3_ram[0xffff] = 1;
  s->frame_rate.fps_current = 60;
  std::strcpy(s->text.assert_message, "boom");

  cstate_reset_for_reboot(s);

  EXPECT_EQ(s->resources.draw_target, fake_bitmap(1));
  EXPECT_EQ(s->resources.displays[3], fake_bitmap(2));
  EXPECT_EQ(s->resources.screen, fake_bitmap(3));
  EXPECT_EQ(s->resources.font, fake_pod(1));
  EXPECT_EQ(s->resources.interface_pod, fake_pod(2));
  EXPECT_EQ(s->resources.data_pod, fake_pod(3));
  EXPECT_EQ(s->resources.exec_mode, 1);
  EXPECT_STREQ(s->paths.carts_root, "/carts/");
  EXPECT_STREQ(s->paths.cdata_folder, "/cdata/");
  EXPECT_STREQ(s->paths.cart_filename, "jump.k3");
  // current_folder is the only path here that the reset empties; the other three keep their text.
  EXPECT_STREQ(s->paths.current_folder, "");
  EXPECT_EQ(s->counters.boot_frame, 12);
  EXPECT_EQ(s->lang_memory.memory_charged, 5000);
  EXPECT_EQ(s->memory_cart, reinterpret_cast<ccart *>(fake_pod(4)));
  EXPECT_EQ(s->tabs.current_tab, 3);

  EXPECT_EQ(s->cart_data.cdata[5], 0);
  EXPECT_EQ(s->cart_data.cdata_changed, 0);
  EXPECT_STREQ(s->cart_data.param_current, "");
  EXPECT_EQ(s->run.run_mode, 0);
  EXPECT_EQ(s->run.pending_action, 0);
  EXPECT_EQ(s->run.reset_glitch, 0);
  EXPECT_EQ(s->draw.ds.pen, 0);
  EXPECT_EQ(s->draw.ds.camera_x, 0);
  EXPECT_EQ(s->buttons.b.held[2][4], 0);
  EXPECT_EQ(s->buttons.key_queue_len, 0);
  EXPECT_EQ(s->audio.reverb.load(), 0);
  EXPECT_EQ(s->audio.music_mask.load(), 0);
  EXPECT_EQ(s->kuvo3_ram[0x4300], 0);
  EXPECT_EQ(s->kuvo3_ram[0xffff], 0);
  EXPECT_EQ(s->frame_rate.fps_current, 0);
  EXPECT_STREQ(s->text.assert_message, "");
  delete s;
}

// The effect reset clears half_speed and low_pass but leaves music_mask untouched, so 0xf
// survives.
TEST(ConsoleState, AudioEffectResetKeepsTheMusicMask) {
  cstate *s = new cstate{};
  s->audio.music_mask.store(0xf);
  s->audio.half_speed.store(1);
  s->audio.low_pass.store(2);
  cstate_reset_audio_effects(s);
  EXPECT_EQ(s->audio.music_mask.load(), 0xf);
  EXPECT_EQ(s->audio.half_speed.load(), 0);
  EXPECT_EQ(s->audio.low_pass.load(), 0);
  delete s;
}

// The hook tables are globals shared by every test, so they are saved before cstate_attach and put
// back at the end.
TEST_F(MemoryTest, AttachWiresTheMixerCartsAndPeekOperatorsToTheOneState) {
  kuvo3_lang_hooks_t saved_hooks = kuvo3_lang_hooks;
  const ccart_hooks_t saved_cart_hooks = ccart_hooks;
  cstate_attach();

  // A poke is what the mixer reads next.
  poke(0x5f41, 0x0c);
  // Register byte 0x5f41 lands in pstate.audio.reverb, and the mixer reads that same block through
  // k3_sound_regs once attach has set it.
  k3_audio_regs *regs = k3_sound_regs.load();
  ASSERT_EQ(regs, &pstate.audio);
  EXPECT_EQ(regs->reverb.load(), 0x0c);

  poke(0x4310, 0x7e);
  // The language core's peek takes a 16.16 fixed-point address and returns the byte in the upper
  // 16 bits, so 0x4310 << 16 reads byte 0x4310, and 0x7e comes back as 0x7e0000.
  EXPECT_EQ(kuvo3_core_peek_1(0x4310 << 16), 0x7e << 16);
  EXPECT_EQ(ccart_hooks.newer_version, &pstate.paths.newer_version);

  // Destroying the memory cart leaves memory with no cart rather than a
  // dangling one.
  ccart *doomed = vusk_create_kuvo3_cart();
  // The cart is made the memory cart and then destroyed, and the check below expects
  // pstate.memory_cart to read null afterwards.
  pstate.memory_cart = doomed;
  vusk_destroy_kuvo3_cart(doomed);
  EXPECT_EQ(pstate.memory_cart, nullptr);
  // With no memory cart, cart memory at address 0 reads 0.
  EXPECT_EQ(kuvo3_core_peek_1(0x0000), 0);

  // The cart formats find the archives and the console's services.
  EXPECT_EQ(ccart_hooks.interface_pod, &pstate.resources.interface_pod);
  EXPECT_EQ(ccart_hooks.font, &pstate.resources.font);
  EXPECT_NE(ccart_hooks.print, nullptr);
  EXPECT_NE(ccart_hooks.flatten_includes, nullptr);
  EXPECT_NE(ccart_hooks.convert_bitmap, nullptr);
  EXPECT_NE(ccart_hooks.show_message, nullptr);

  kuvo3_lang_hooks = saved_hooks;
  // The mixer's register pointer is set to null rather than restored, so no later test reads
  // through pstate.audio by accident.
  k3_sound_regs.store(nullptr);
  ccart_hooks = saved_cart_hooks;
}
