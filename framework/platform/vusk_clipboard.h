// The system clipboard (text only).
#pragma once

void vusk_set_clipboard_text(const char *text);
int vusk_set_clipboard_text_preemptive();
// A copy in framework memory that the caller frees with vusk_free; an empty
// clipboard gives an empty text. Null only when memory runs out.
char *vusk_get_clipboard_text();
int vusk_has_clipboard_text();
// 0 ok, 1 when there is no text or the file cannot be written.
int vusk_save_clipboard_to_file(const char *path);
// 0 ok, 1 when the file cannot be read. At most 0x100000 bytes, up to the
// first NUL, become the clipboard text.
int vusk_load_clipboard_from_file(const char *path);
