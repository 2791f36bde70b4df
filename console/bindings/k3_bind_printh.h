// What printh keeps between calls: the text it last put on the clipboard,
// the bytes logged and the log files written.
#pragma once

constexpr int K3_PRINTH_FILES = 64;

// The text of the last printh(text, "@clip"), or the empty text.
const char *k3_printh_clipboard_text();
// Forgets all of it; for a new session.
void k3_printh_reset();
