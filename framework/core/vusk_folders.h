// Per-user, desktop, program and current folders, and folder creation.
// Every out buffer holds 1024 bytes; longer results are cut to fit.
#pragma once

enum { VUSK_PATH_MAX = 1024 };

// out = per-user folder + name. The -home option wins; otherwise
// $HOME/.quorvantis/<application title>/, created as needed; without HOME the
// name alone.
void vusk_prefix_with_appdata_path(const char *name, char *out);
// out = desktop folder + name: the desktop setting (created), else
// $HOME/Desktop/ (not created), else the name alone.
void vusk_prefix_with_desktop_path(const char *name, char *out);
// out = the folder of the running program (from /proc/self/exe) + name.
void vusk_prefix_with_program_path(const char *name, char *out);
// out = working folder + "/" + name, or the name alone.
void vusk_prefix_with_current_path(const char *name, char *out);
// Creates one folder with mode 0755; the system call's result.
int vusk_mkdir(const char *path);
