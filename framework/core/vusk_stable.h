// String tables: keys, each owning a run of strings, read from key/value
// files (".nfo" style: "key: text", "key:: a b c") or brace files
// (key, then a block of quoted strings up to a line with '}').
#pragma once

struct cfile;

struct cstable {
  int key_count;
  int string_count;
  char **keys;     // in the order they were added
  char **strings;  // all strings, key after key
  int *first;      // index in strings of each key's first string
  int key_capacity;
  int string_capacity;
};

// The shared text " " that lookups return when nothing is found.
extern const char *vusk_no_stable_string;

cstable *vusk_load_stable_config(const char *path);
cstable *vusk_load_stable(const char *path);
cstable *vusk_load_stable_from_file(cfile *file);
// The n-th string (from 0) of the first key equal to key, or " ".
const char *vusk_sts(cstable *table, const char *key, int n);
int cdict_entries(cstable *table, const char *key);
void vusk_destroy_stable(cstable *table);
