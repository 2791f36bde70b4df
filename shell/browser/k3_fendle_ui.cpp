#include "shell/browser/k3_fendle_ui.h"

#include "shell/k3_shell.h"

namespace {

// Read when a program stops; nothing animates in this player.
int fendle_animation_start = 0;

}  // namespace

void fendle_update() {}

void fendle_draw() {}

void reset_fendle_animation() { fendle_animation_start = kuvo3_shell_clock(); }
