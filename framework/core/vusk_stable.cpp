/*
 * Parses text files into a string table in which each key owns a run of strings: key i's strings
 * run from strings[first[i]] up to the next key's first, or string_count for the last key. Two
 * formats are read: config lines ("key value" or "key:: a b c") and blocks of a key line followed
 * by quoted strings until a '}' line. Lookups compare keys linearly and answer a missing key or
 * entry with vusk_no_stable_string. Each loaded table adds 1 to vusk_items_created and
 * vusk_destroy_stable subtracts it.
 */
#include "framework/core/vusk_stable.h"

#include <string.h>

#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"

// Returned for any missing key or index, so callers always get a readable string.
const char *vusk_no_stable_string = " ";

namespace {

constexpr int line_size = 1023;  // up to 1022 characters a line

bool is_key_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

char *copy_of(const char *s, size_t n) {
  // n = 0 still gets a zero-filled block, so an empty string is stored like any other.
  char *p = static_cast<char *>(vusk_malloc(static_cast<int64_t>(n)));
  if (p) memcpy(p, s, n);  // the 16 spare zero bytes terminate it
  return p;
}

// Grows an array of elem-sized entries to hold need entries.
bool reserve(void **array, int *capacity, int need, size_t elem) {
  if (need <= *capacity) return true;
  // Doubles from 16: capacity 16 and need 17 give 32. On failure the array and its capacity are
  // left as they were.
  int64_t cap = *capacity ? static_cast<int64_t>(*capacity) * 2 : 16;
  while (cap < need) cap *= 2;
  void *grown = vusk_realloc(*array, cap * static_cast<int64_t>(elem));
  if (!grown) return false;
  *array = grown;
  *capacity = static_cast<int>(cap);
  return true;
}

cstable *new_table() { return static_cast<cstable *>(vusk_malloc(sizeof(cstable))); }

void add_key(cstable *t, const char *key, size_t n) {
  if (t->key_count > 0) {
    const char *lastkey = t->keys[t->key_count - 1];
    if (strlen(lastkey) == n && memcmp(lastkey, key, n) == 0) return;  // extends the last key
  }
  // keys and first share one capacity, which moves only when both grew.
  int key_cap = t->key_capacity, first_cap = t->key_capacity;
  if (!reserve(reinterpret_cast<void **>(&t->keys), &key_cap, t->key_count + 1, sizeof(char *))) return;
  if (!reserve(reinterpret_cast<void **>(&t->first), &first_cap, t->key_count + 1, sizeof(int))) return;
  t->key_capacity = key_cap;
  char *k = copy_of(key, n);
  if (!k) return;
  t->keys[t->key_count] = k;
  // The new key's strings begin at the current end of strings.
  t->first[t->key_count] = t->string_count;
  t->key_count++;
}

void add_string(cstable *t, const char *s, size_t n) {
  // Strings read before any key have no owner and are dropped.
  if (t->key_count == 0) return;
  if (!reserve(reinterpret_cast<void **>(&t->strings), &t->string_capacity, t->string_count + 1, sizeof(char *)))
    return;
  char *p = copy_of(s, n);
  if (!p) return;
  t->strings[t->string_count++] = p;
}

// Skips to the key of a line; null when a '/' or the end comes first.
const char *find_key(const char *p) {
  // Leading characters that are neither key characters nor '/' are skipped, so "  // note" gives
  // null and "  key x" gives "key".
  for (; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (is_key_char(c)) return p;
    if (c == '/') return nullptr;
  }
  return nullptr;
}

const char *key_end(const char *p) {
  while (is_key_char(static_cast<unsigned char>(*p))) p++;
  return p;
}

void parse_config_line(cstable *t, const char *line) {
  const char *k = find_key(line);
  if (!k) return;
  const char *e = key_end(k);
  add_key(t, k, static_cast<size_t>(e - k));
  const char *p = e;
  if (*p == 0) return;
  // Example: "list:: a b" gives strings "a" and "b"; "volume: 80" and "volume 80" give the one
  // string "80"; "name=x" takes the last branch and keeps "=x" whole.
  if (p[0] == ':' && p[1] == ':') {
    while (*p == ':' || *p == ' ') p++;
    while (*p) {
      while (*p == ' ') p++;
      const char *s = p;
      while (*p && *p != ' ') p++;
      if (p > s) add_string(t, s, static_cast<size_t>(p - s));
    }
  } else if (*p == ':' || *p == ' ') {
    while (*p == ':' || *p == ' ') p++;
    if (*p) add_string(t, p, strlen(p));
  } else {
    add_string(t, p, strlen(p));
  }
}

}  // namespace

cstable *vusk_load_stable_config(const char *path) {
  cfile *f = vusk_fopen(path, "r");
  if (!f) return nullptr;
  cstable *t = new_table();
  if (!t) {
    vusk_fclose(f);
    return nullptr;
  }
  char line[line_size];
  while (vusk_fgets_sensitive(line, line_size, f)) parse_config_line(t, line);
  vusk_fclose(f);
  vusk_items_created++;
  return t;
}

cstable *vusk_load_stable_from_file(cfile *file) {
  if (!file) return nullptr;
  cstable *t = new_table();
  if (!t) return nullptr;
  char line[line_size];
  bool in_block = false;
  while (vusk_fgets_sensitive(line, line_size, file)) {
    // Empty lines and lines starting with '/' are skipped both inside and outside a block.
    if (line[0] == 0 || line[0] == '/') continue;
    if (!in_block) {
      const char *k = find_key(line);
      if (!k) continue;
      add_key(t, k, static_cast<size_t>(key_end(k) - k));
      in_block = true;
      continue;
    }
    // Any line holding a '}' ends the block, and quoted text on that line is not read.
    if (strchr(line, '}')) {
      in_block = false;
      continue;
    }
    const char *p = line;
    // Each pair of quotes gives one string, several per line; an unclosed quote takes the rest of
    // the line.
    while ((p = strchr(p, '"'))) {
      const char *s = ++p;
      while (*p && *p != '"') p++;
      add_string(t, s, static_cast<size_t>(p - s));
      if (*p) p++;
    }
  }
  vusk_items_created++;
  return t;
}

cstable *vusk_load_stable(const char *path) {
  cfile *f = vusk_fopen(path, "r");
  if (!f) return nullptr;
  cstable *t = vusk_load_stable_from_file(f);
  vusk_fclose(f);
  return t;
}

namespace {
int key_index(cstable *t, const char *key) {
  if (!t || !key) return -1;
  for (int i = 0; i < t->key_count; i++)
    if (strcmp(t->keys[i], key) == 0) return i;
  return -1;
}
int key_end_index(cstable *t, int i) { return i + 1 < t->key_count ? t->first[i + 1] : t->string_count; }
}  // namespace

const char *vusk_sts(cstable *table, const char *key, int n) {
  int i = key_index(table, key);
  // Example: a key with first 4 and the next key at 7 has entries 0..2; n = 3 or a negative n
  // gives vusk_no_stable_string.
  if (i < 0 || n < 0) return vusk_no_stable_string;
  int s = table->first[i] + n;
  if (s >= key_end_index(table, i)) return vusk_no_stable_string;
  return table->strings[s];
}

int cdict_entries(cstable *table, const char *key) {
  int i = key_index(table, key);
  if (i < 0) return 0;
  return key_end_index(table, i) - table->first[i];
}

void vusk_destroy_stable(cstable *table) {
  if (!table) return;
  for (int i = 0; i < table->key_count; i++) vusk_free(table->keys[i]);
  for (int i = 0; i < table->string_count; i++) vusk_free(table->strings[i]);
  vusk_free(table->keys);
  vusk_free(table->strings);
  vusk_free(table->first);
  vusk_free(table);
  vusk_items_created--;
}
