// Start-up of the real application (headless), the boot reset, the head
// cart and the embedded carts on the virtual disk, and the deferred actions.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "cart/capture/k3_capture.h"
#include "cart/cart_image.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "cart/k3_embedded_carts.h"
#include "console/cstate.h"
#include "console/k3_memory.h"
#include "console/k3_runtime_error.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/core/vusk_path.h"
#include "framework/raster/vusk_bitmap.h"
#include "shell/capp.h"
#include "shell/k3_preloaded_carts.h"
#include "shell/k3_shell.h"
#include "tests/shell/app/shell_fixture.h"

namespace {

using StartUp = k3shelltest::ShellTest;

TEST_F(StartUp, SettingsFoldersArchiveAndBitmaps) {
  EXPECT_STREQ(vusk_state.application_title, "kuvo-3");
  EXPECT_EQ(app.gif_len, 8);
  EXPECT_EQ(app.screenshot_scale, 4);
  EXPECT_EQ(app.gif_scale, 3);
  EXPECT_EQ(app.gpio_base, -1);
  EXPECT_EQ(app.tab_width, 1);
  EXPECT_EQ(app.play_src, 2);
  for (const char *sub : {"carts/", "backup/", "cdata/", "cstore/", "plates/", "bbs/", "bbs/carts/", "bbs/labels/"}) {
    char path[VUSK_PATH_MAX];
    vusk_prefix_with_appdata_path(sub, path);
    EXPECT_TRUE(vusk_directory_exists(path)) << sub;
  }
  // An empty carts root falls back to the per-user carts folder.
  char carts[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("carts/", carts);
  EXPECT_STREQ(pstate.paths.carts_root, carts);

  ASSERT_NE(kuvo3_system_cart, nullptr);
  EXPECT_GT(kuvo3_system_cart->sfx[0].notes[0].volume, 0);
  EXPECT_NE(pstate.resources.interface_pod, nullptr);
  EXPECT_NE(pstate.resources.font, nullptr);

  for (cbitmap *d : pstate.resources.displays) {
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, 128);
    EXPECT_EQ(d->bpp, 8);
  }
  EXPECT_EQ(pstate.resources.draw_target, pstate.resources.displays[0]);
  EXPECT_NE(pstate.resources.frame_copy, nullptr);
  EXPECT_NE(app.gif_frame, nullptr);
  for (ctext *t : pstate.tabs.tabs) EXPECT_NE(t, nullptr);
  EXPECT_EQ(pitem_count, 1);
  EXPECT_NE(k3_working_cart(), nullptr);
  EXPECT_EQ(strlen(pstate.paths.cart_hash), 40u);
}

TEST_F(StartUp, EmbeddedCartTitleIsTheStoredText) {
  char title[64];
  get_embedded_cart_title(title, sizeof title);
  EXPECT_STREQ(title, "kuvo-3");
  get_embedded_cart_title(title, 4);
  EXPECT_STREQ(title, "kuv");
  // A title with spaces is shown as it is (the window title); capture file
  // names take their own safe form.
  const int title_item = 4;  // of the interface pod
  cfile *f = static_cast<cfile *>(cpod_get_item(pstate.resources.interface_pod, title_item, VUSK_TYPE_FILE));
  ASSERT_NE(f, nullptr);
  cfile *spaced = vusk_create_buffer(0);
  vusk_fwrite("star harvest!", 1, 13, spaced);
  pstate.resources.interface_pod->items[title_item] = spaced;
  get_embedded_cart_title(title, sizeof title);
  EXPECT_STREQ(title, "star harvest!");
  EXPECT_STREQ(get_output_file_name_base(), "star_harvest_");
  pstate.resources.interface_pod->items[title_item] = f;
  vusk_fclose(spaced);
}

TEST_F(StartUp, BootResetDrawsTheCrossAndCountsFromMinus15) {
  boot_init();
  EXPECT_EQ(pstate.counters.boot_frame, -15);
  EXPECT_EQ(pstate.run.run_mode, 2);
  EXPECT_EQ(pstate.draw.ds.pen, 7);
  cbitmap *s = k3_working_cart()->sprites;
  for (int i = 2; i <= 5; i++) {
    EXPECT_EQ(s->rows[i][i], 7);
    EXPECT_EQ(s->rows[i][7 - i], 7);
  }
  EXPECT_EQ(s->rows[2][3], 0);
}

TEST_F(StartUp, HeadCartBootsAndEveryEmbeddedCartIsMounted) {
  boot_init();
  boot_embedded_cart();
  EXPECT_EQ(pstate.run.run_mode, 0);
  EXPECT_EQ(pstate.run.pending_action, 1);
  pstate.run.pending_action = 0;

  ccart *head = k3_working_cart();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->version, KUVO3_CART_VERSION);
  EXPECT_STREQ(pstate.paths.cart_filename, k3_embedded_cart_files[0]);
  EXPECT_NE(strstr(head->code, "star harvest"), nullptr);

  // The preloaded-carts archive at item 6 is skipped: it is no cart.
  ASSERT_EQ(embedded_carts, k3_embedded_cart_count);
  for (int i = 0; i < k3_embedded_cart_count; i++) {
    const char *name = k3_embedded_cart_files[i];
    EXPECT_STREQ(hash_to_filename[i].filename, name);
    // Found by name through the virtual disk, as load() will; the read
    // mounts a cart that was only registered.
    ccart *cart = vusk_load_kuvo3_cart(name);
    ASSERT_NE(cart, nullptr) << name;
    EXPECT_GT(strlen(cart->code), 100u);
    ASSERT_NE(get_embedded_cart_hash_for_filename(name, 0), nullptr);
    EXPECT_EQ(strlen(get_embedded_cart_hash_for_filename(name, 0)->hash), 40u);
    vusk_destroy_kuvo3_cart(cart);
  }
  EXPECT_EQ(get_embedded_cart_hash_for_filename("snake", 0), nullptr);
  ASSERT_NE(get_embedded_cart_hash_for_filename("snake", 1), nullptr);
  EXPECT_STREQ(get_embedded_cart_hash_for_filename("snake", 1)->filename, "snake.k3");
  EXPECT_EQ(get_embedded_cart_hash_for_filename("harvest.k3x", 1), nullptr);
  EXPECT_STREQ(get_embedded_cart_filename_for_hash(hash_to_filename[1].hash), "snake.k3");
}

// Only the running head cart is hashed and written out at boot; the others
// are when first looked up, with the hash and file an eager mount gives.
TEST_F(StartUp, EmbeddedCartsAreMountedWhenFirstLookedUp) {
  boot_init();
  boot_embedded_cart();
  pstate.run.pending_action = 0;
  ASSERT_EQ(embedded_carts, k3_embedded_cart_count);
  ASSERT_GE(k3_embedded_cart_count, 3);
  EXPECT_EQ(strlen(hash_to_filename[0].hash), 40u);
  for (int i = 1; i < k3_embedded_cart_count; i++) EXPECT_STREQ(hash_to_filename[i].hash, "") << i;

  // The same cart mounted eagerly gives the reference hash and file text.
  ccart *reference = vusk_load_kuvo3_cart(k3_embedded_cart_files[2]);
  ASSERT_NE(reference, nullptr);
  char want[41];
  hash_cart(reference, want);
  cfile *file = vusk_fopen_vdisk(k3_embedded_cart_files[2], "r");
  ASSERT_NE(file, nullptr);
  const std::string mounted((const char *)file->data, (size_t)file->size);
  clear_embedded_carts();
  mount_embedded_cart(reference, "eager_reference.k3");
  cfile *eager = vusk_fopen_vdisk("eager_reference.k3", "r");
  ASSERT_NE(eager, nullptr);
  EXPECT_EQ(std::string((const char *)eager->data, (size_t)eager->size), mounted);
  EXPECT_STREQ(hash_to_filename[0].hash, want);
  vusk_destroy_kuvo3_cart(reference);

  // A lookup by hash mounts every entry first.
  boot_embedded_cart();
  pstate.run.pending_action = 0;
  EXPECT_STREQ(get_embedded_cart_filename_for_hash(want), k3_embedded_cart_files[2]);
  EXPECT_STREQ(hash_to_filename[2].hash, want);
  for (int i = 0; i < k3_embedded_cart_count; i++) EXPECT_EQ(strlen(hash_to_filename[i].hash), 40u) << i;
}

// An embedded cart whose image does not decode has no hash; found, its
// cstore and reload would use "cstore/.k3", the one file of every such cart.
TEST_F(StartUp, EmbeddedCartThatCannotBeDecodedIsNotFound) {
  static int broken_source, good_source;
  auto make = [](const void *source) -> ccart * { return source == &good_source ? vusk_create_kuvo3_cart() : nullptr; };
  clear_embedded_carts();
  register_embedded_cart("undecodable.k3", make, &broken_source);
  register_embedded_cart("decodable.k3", make, &good_source);
  register_embedded_cart("undecodable_too.k3", make, &broken_source);

  EXPECT_EQ(get_embedded_cart_hash_for_filename("undecodable.k3", 0), nullptr);
  EXPECT_EQ(get_embedded_cart_hash_for_filename("undecodable", 1), nullptr) << "nor by a variant, nor a second time";
  EXPECT_EQ(vusk_fopen_vdisk("undecodable_too.k3", "r"), nullptr) << "the virtual disk mounts nothing for it";
  EXPECT_EQ(get_embedded_cart_hash_for_filename("undecodable_too.k3", 1), nullptr);
  EXPECT_EQ(get_embedded_cart_filename_for_hash(""), nullptr);
  cembeddedcart *good = get_embedded_cart_hash_for_filename("decodable", 1);
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(strlen(good->hash), 40u);
  EXPECT_STREQ(get_embedded_cart_filename_for_hash(good->hash), "decodable.k3");
  boot_embedded_cart();  // the player's own carts again
  pstate.run.pending_action = 0;
}

TEST_F(StartUp, HeadCartTakesItsPrivateCstoreOverlay) {
  boot_init();
  boot_embedded_cart();
  pstate.run.pending_action = 0;
  std::string hash = pstate.paths.cart_hash;
  ASSERT_EQ(hash.size(), 40u);
  int sprite_byte = kuvo3_peek(nullptr, k3_working_cart(), 0);

  // What the head cart stored with cstore() last time.
  ccart *stored = vusk_create_kuvo3_cart();
  for (int32_t a = 0; a < 0x4300; a++) kuvo3_poke(nullptr, stored, a, kuvo3_peek(nullptr, k3_working_cart(), a));
  kuvo3_poke(nullptr, stored, 0, sprite_byte ^ 0x5a);
  std::string own = get_sandboxed_cstore_filename(hash.c_str());
  ASSERT_EQ(vusk_save_kuvo3_cart(stored, own.c_str()), 0);
  vusk_destroy_kuvo3_cart(stored);

  boot_embedded_cart();
  pstate.run.pending_action = 0;
  remove(own.c_str());
  EXPECT_EQ(kuvo3_peek(nullptr, k3_working_cart(), 0), sprite_byte ^ 0x5a);
  EXPECT_EQ(pstate.paths.cart_hash, hash) << "the hash stays the cart's own";
}

TEST(EmbeddedCartNames, K3ExtensionInjection) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"snake", "snake.k3"},         {"snake.k3", "snake.k3"},
      {"snake.png", "snake.k3.png"}, {"games/snake", "games/snake.k3"},
      {"a.k3.png", "a.k3.png"},      {"notes.txt", "notes.txt.k3"},
  };
  for (auto &c : cases) {
    char out[1024];
    inject_k3_extention(c.in, out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST_F(StartUp, DeferredActions) {
  // Reboot: new carts, the boot reset, nothing left pending.
  // Marked, since the new cart may be allocated at the old address.
  pstate.memory_cart->map->rows[0][0] = 9;
  pstate.run.pending_action = 3;
  process_command();
  EXPECT_EQ(pstate.run.pending_action, 0);
  EXPECT_EQ(pstate.run.run_mode, 2);
  EXPECT_EQ(pstate.counters.boot_frame, -15);
  EXPECT_NE(pstate.memory_cart, nullptr);
  EXPECT_EQ(pstate.memory_cart->map->rows[0][0], 0);
  EXPECT_NE(k3_working_cart(), nullptr);
  for (ctext *t : pstate.tabs.tabs) EXPECT_NE(t, nullptr);

  // Action 5 reboots as 3 does.
  pstate.counters.boot_frame = 99;
  pstate.run.pending_action = 5;
  process_command();
  EXPECT_EQ(pstate.counters.boot_frame, -15);
  EXPECT_EQ(pstate.run.pending_action, 0);

  // The error report stops the program; the glitch counter is cleared first.
  pstate.run.reset_glitch = 3;
  pstate.run.run_mode = 1;
  pstate.run.pending_action = 4;
  process_command();
  EXPECT_EQ(pstate.run.run_mode, 0);
  EXPECT_EQ(pstate.run.reset_glitch, 0);
  EXPECT_EQ(pstate.run.pending_action, 0);
  EXPECT_EQ(kuvo3_exit_status, 0) << "only a headless run ends on an error";

  pstate.run.pending_action = 6;
  process_command();
  EXPECT_EQ(pstate.run.pending_action, 0);
}

TEST_F(StartUp, RuntimeErrorsAreKeptAndIgnoredDuringTheGlitch) {
  std::string long_message(600, 'e');
  pstate.run.reset_glitch = 1;
  kuvo3_runtime_error("ignored");
  EXPECT_EQ(pstate.run.pending_action, 0);
  pstate.run.reset_glitch = 0;
  kuvo3_runtime_error(long_message.c_str());
  EXPECT_EQ(pstate.run.pending_action, 4);
  EXPECT_EQ(strlen(kuvo3_error_string), 511u);
  pstate.run.pending_action = 0;
}

}  // namespace
