// Console commands that act on the shell, handed up by the command bindings
// through the cart runner's shell_command hook.
#pragma once

// Runs the named command with its argument text (null reads as empty).
// Names without an entry do nothing.
void kuvo3_shell_command(const char *name, const char *arg);

// The commands built here.
// "ls": starts a listing of the current folder (17 lines a page) with the
// name pattern, replacing one still open.
void shell_command_ls(const char *pattern);
// "reboot": the reboot leaves kiosk mode, so the boot that follows does not
// enter the browser again.
void shell_command_reboot(const char *arg);
