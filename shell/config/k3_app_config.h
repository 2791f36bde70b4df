// The application's own config.txt keys and command-line options, and the
// config command.
#pragma once

struct cfile;

// One config.txt line the framework did not take. Returns 0.
int kuvo3_load_config(const char *line);
// Appends the application section. Returns 0.
int kuvo3_save_config(cfile *f);
// The application's option pass; it runs after the framework's.
void process_arguments(int argc, char **argv);
// "config ..." while the console runs; text is what follows "config ".
void run_config(const char *text);
void set_default_app_config();
