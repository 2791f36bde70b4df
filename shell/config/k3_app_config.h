// The application's own config.txt keys and command-line options, and the
// config command.
#pragma once

struct capp;
struct cfile;

// The config.txt keys of the application, in one table that drives reading,
// writing, the defaults and the clamps.
enum k3_app_key_kind {
  K3_KEY_INT,             // an int field of capp
  K3_KEY_VOLUME,          // the volume, set through the mixer
  K3_KEY_CONTENT_FILTER,  // the older name of fendle_filter: 2 reads as on
  K3_KEY_ROOT_PATH,       // the console's carts root
  K3_KEY_CDATA_PATH,      // the console's cart-data folder
  K3_KEY_BUTTONS,         // the 13 configured button keys
};

enum k3_app_key_flags {
  K3_KEY_READ = 1,   // config.txt lines set it
  K3_KEY_WRITE = 2,  // the saved section holds it
  K3_KEY_RESET = 4,  // set_default_app_config restores its default
};

struct k3_app_key {
  const char *key;
  k3_app_key_kind kind;
  int capp::*field;  // null for the paths and the button keys
  int def;           // capp_reset's value
  int lo, hi;        // kept within these after every read; lo > hi: any value
  int flags;
  const char *comment;  // written before the line; null for none
  const char *end;      // written after the line
};

extern const k3_app_key k3_app_keys[];
extern const int k3_app_key_count;

// Gives the int keys of a their defaults.
void k3_app_config_defaults(capp *a);

// One config.txt line the framework did not take. Returns 0.
int kuvo3_load_config(const char *line);
// Appends the application section. Returns 0.
int kuvo3_save_config(cfile *f);
// The application's option pass; it runs after the framework's.
void process_arguments(int argc, char **argv);
// "config ..." while the console runs; text is what follows "config ".
void run_config(const char *text);
void set_default_app_config();
