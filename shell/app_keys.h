// Key tests the update hook and the global keys share, and the capture keys.
#pragma once

#include "framework/input/vusk_keys.h"

// 1 on the frame the key went down.
inline bool shell_key_pressed(int scancode) { return vusk_get_key_state(scancode) == 3; }
// 1 on the frame the key went down with Ctrl down at its own event (or held
// with Ctrl at an auto-repeat step): a Ctrl let go before it makes none.
inline bool shell_ctrl_pressed(int scancode) { return vusk_key_pressed_as_chord(scancode) != 0; }

// F1-F5 and ctrl-6 to ctrl-9: screenshot and GIF capture, each with its
// message on the bar.
void process_capture_keys();
