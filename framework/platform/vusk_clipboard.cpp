// The system clipboard through SDL; texts cross into framework memory.
#include "framework/platform/vusk_clipboard.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include "framework/core/vusk_memory.h"

namespace {
// Cap on bytes read from a file: 0x100000 = 1048576.
constexpr int64_t MAX_CLIPBOARD_FILE = 0x100000;
}

void vusk_set_clipboard_text(const char *text) {
  if (text) SDL_SetClipboardText(text);
}

// Always returns 0.
int vusk_set_clipboard_text_preemptive() { return 0; }

// SDL's text is copied into framework memory, so the caller frees it with vusk_free. The SDL
// buffer is freed whether or not the copy succeeded.
char *vusk_get_clipboard_text() {
  char *sdl_text = SDL_GetClipboardText();
  const char *t = sdl_text ? sdl_text : "";
  const int64_t n = (int64_t)strlen(t);
  char *copy = static_cast<char *>(vusk_malloc(n + 1));
  if (copy) memcpy(copy, t, (size_t)n + 1);
  SDL_free(sdl_text);
  return copy;
}

int vusk_has_clipboard_text() { return SDL_HasClipboardText() ? 1 : 0; }

int vusk_save_clipboard_to_file(const char *path) {
  if (!path || !vusk_has_clipboard_text()) return 1;
  char *text = vusk_get_clipboard_text();
  if (!text) return 1;
  FILE *f = fopen(path, "wbe");
  int result = 1;
  if (f) {
    const size_t n = strlen(text);
    const bool wrote = fwrite(text, 1, n, f) == n;
    // Returns 0 only if every byte was written and fclose succeeded.
    result = (fclose(f) == 0 && wrote) ? 0 : 1;
  }
  vusk_free(text);
  return result;
}

int vusk_load_clipboard_from_file(const char *path) {
  FILE *f = path ? fopen(path, "rbe") : nullptr;
  if (!f) return 1;
  // Allocating one byte more than the read limit, zero-filled, keeps the text NUL-terminated even
  // when the file fills all 0x100000 bytes.
  char *buf = static_cast<char *>(vusk_calloc(MAX_CLIPBOARD_FILE + 1));
  if (!buf) {
    fclose(f);
    return 1;
  }
  // Bytes past the limit are not read. A short read leaves the rest zero, so the text ends there.
  fread(buf, 1, (size_t)MAX_CLIPBOARD_FILE, f);
  fclose(f);
  vusk_set_clipboard_text(buf);
  vusk_free(buf);
  return 0;
}
