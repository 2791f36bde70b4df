// The whole framework start and exit with the platform linked in, under
// SDL's dummy drivers: window, frames, audio device, then a clean exit.
#include <SDL.h>
#include <gtest/gtest.h>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/platform/vusk_platform.h"
#include "framework/platform/vusk_screen.h"
#include "sound/vusk_mixer.h"

namespace {

TEST(LifeCycle, StartFramesAndExitLeaveNothingBehind) {
  vusk_process.argc = 0;
  vusk_process.argv = nullptr;
  vusk_set_application_title("platform-test");
  ASSERT_EQ(vusk_init(), 0);
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  ASSERT_EQ(vusk_set_screen(128, 128, 8, 0x100), 0);
  ASSERT_NE(vusk_get_sdl_window(), nullptr);
  cconfig.mix_buffer_size = 512;
  EXPECT_EQ(vusk_sound_init(22050, 1), 0);
  EXPECT_EQ(vusk_sound_inited.load(), 1);
  for (int i = 0; i < 3; i++) {
    vusk_handle_messages();
    vusk_back_page->rows[i][i] = 7;
    vusk_blit_back_page();
  }
  vusk_exit();
  EXPECT_EQ(vusk_sound_inited.load(), 0);
  EXPECT_EQ(vusk_get_sdl_window(), nullptr);
  EXPECT_EQ(vusk_back_page, nullptr);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
  EXPECT_EQ(vusk_items_created.load(), 0);
}

}  // namespace
