/*
 * Builds the auxiliary library on top of the embedding API: error messages with source positions,
 * argument checks, growable string buffers, references, loaders for strings and files, and
 * creation of stand-alone states. Whole numbers passed to the core formatter's %d are first
 * shifted into 16.16 by fmt_whole. Tracebacks and the search of the globals for a function's name
 * count the levels and entries they walk, and charge them to the console core with
 * kuvo3_core_charge_steps.
 */
#include "lang/lauxlib.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lang/lconsole.h"

// Whole numbers reach the core's formatter as 16.16 values.
static inline int fmt_whole(int n) { return static_cast<int>(static_cast<unsigned>(n) << 16); }

// Tracebacks longer than LEVELS1 + LEVELS2 show the first and last levels.
static constexpr int LEVELS1 = 12;
static constexpr int LEVELS2 = 10;
// What a level's line costs to look up and format, in steps; a traceback
// of the shallowest stack costs about as much as the calls that ask for it.
static constexpr long LEVEL_STEPS = 128;

// Search of the globals table for a function's name (two levels deep);
// steps counts the entries looked at.
static int findfield(lua_State *L, int objidx, int level, long *steps) {
  // A depth-first search. On a match the string key is left on the stack in place of the pair. A
  // match one level down is joined as "outer.inner".
  if (level == 0 || !lua_istable(L, -1)) return 0;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    ++*steps;
    if (lua_type(L, -2) == LUA_TSTRING) {
      if (lua_rawequal(L, objidx, -1)) {
        lua_pop(L, 1);  // keep the name
        return 1;
      }
      // Recurses into the value at -1, which the check at the top of findfield skips unless it is
      // a table.
      if (findfield(L, objidx, level - 1, steps)) {
        lua_remove(L, -2);  // the table, keeping both names
        lua_pushliteral(L, ".");
        lua_insert(L, -2);
        lua_concat(L, 3);
        return 1;
      }
    }
    lua_pop(L, 1);
  }
  return 0;
}

// The search looks at every entry of the globals and of the tables they
// hold, as many as a cart cares to make: charged by the entries looked at.
static int pushglobalfuncname(lua_State *L, lua_Debug *ar) {
  int top = lua_gettop(L);
  // Pushes the function at top+1 and the globals above it. On success the found name is copied
  // over the function, and the globals and the extra copy are popped, leaving the name at top+1.
  lua_getinfo(L, "f", ar);
  lua_pushglobaltable(L);
  long steps = 0;
  int found = findfield(L, top + 1, 2, &steps);
  kuvo3_core_charge_steps(steps);
  if (found) {
    lua_copy(L, -1, top + 1);
    lua_pop(L, 2);
    return 1;
  }
  lua_settop(L, top);
  return 0;
}

static void pushfuncname(lua_State *L, lua_Debug *ar) {
  if (*ar->namewhat != '\0') {
    // A name known from the calling code is used first, then "main chunk". A C function's name is
    // searched for in the globals; any other function is shown by its source and definition line.
    lua_pushfstring(L, "function '%s'", ar->name);
  } else if (*ar->what == 'm') {
    lua_pushliteral(L, "main chunk");
  } else if (*ar->what == 'C') {
    if (pushglobalfuncname(L, ar)) {
      lua_pushfstring(L, "function '%s'", lua_tostring(L, -1));
      lua_remove(L, -2);
    } else {
      lua_pushliteral(L, "?");
    }
  } else {
    lua_pushfstring(L, "function <%s:%d>", ar->short_src, fmt_whole(ar->linedefined));
  }
}

// Finding a level walks the call chain down to it: steps counts the calls
// walked past.
static int getstack_counted(lua_State *L, int level, lua_Debug *ar, long *steps) {
  *steps += level;
  return lua_getstack(L, level, ar);
}

// Doubles the probed level until one is missing, then binary-searches between the last level found
// and the first missing one. For example, with levels up to 5: 1, 2 and 4 exist and 8 does not; m
// = 6 is missing and m = 5 exists, so the result is 5.
static int countlevels(lua_State *L, long *steps) {
  lua_Debug ar;
  int li = 1, le = 1;
  while (getstack_counted(L, le, &ar, steps)) {
    li = le;
    // The cap keeps le * 2 from overflowing.
    if (le > (1 << 28)) break;
    le *= 2;
  }
  while (li < le) {
    int m = (li + le) / 2;
    if (getstack_counted(L, m, &ar, steps)) li = m + 1;
    else le = m;
  }
  return le - 1;
}

void luaL_traceback(lua_State *L, lua_State *L1, const char *msg, int level) {
  lua_Debug ar;
  int top = lua_gettop(L);
  // A deep stack makes each level found a long walk: charged by the calls
  // walked past.
  long steps = 0;
  int numlevels = countlevels(L1, &steps);
  // Mark is set only on stacks deeper than LEVELS1 + LEVELS2. When the post-incremented level
  // reaches it, that entry prints as "..." and the walk jumps to the last LEVELS2 levels. Mark 0
  // is never reached.
  int mark = (numlevels > LEVELS1 + LEVELS2) ? LEVELS1 : 0;
  if (msg) lua_pushfstring(L, "%s\n", msg);
  lua_pushliteral(L, "stack traceback:");
  while (getstack_counted(L1, level++, &ar, &steps)) {
    steps += LEVEL_STEPS;
    if (level == mark) {
      lua_pushliteral(L, "\n\t...");
      level = numlevels - LEVELS2;
    } else {
      lua_getinfo(L1, "Slnt", &ar);
      lua_pushfstring(L, "\n\t%s:", ar.short_src);
      if (ar.currentline > 0) lua_pushfstring(L, "%d:", fmt_whole(ar.currentline));
      lua_pushliteral(L, " in ");
      pushfuncname(L, &ar);
      if (ar.istailcall) lua_pushliteral(L, "\n\t(...tail calls...)");
      // Concatenating after each level keeps the number of pieces on the stack small.
      lua_concat(L, lua_gettop(L) - top);
    }
  }
  kuvo3_core_charge_steps(steps);
  lua_concat(L, lua_gettop(L) - top);
}

// Errors.

int luaL_argerror(lua_State *L, int narg, const char *extramsg) {
  lua_Debug ar;
  // Without a call frame the message carries only the argument number; luaL_error does not return.
  if (!lua_getstack(L, 0, &ar)) luaL_error(L, "bad argument #%d (%s)", fmt_whole(narg), extramsg);
  lua_getinfo(L, "n", &ar);
  if (std::strcmp(ar.namewhat, "method") == 0) {
    narg--;  // self is not counted
    if (narg == 0) luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
  }
  // An unnamed function is looked up in the globals, and shows as "?" when it is not found.
  if (ar.name == nullptr) ar.name = pushglobalfuncname(L, &ar) ? lua_tostring(L, -1) : "?";
  luaL_error(L, "bad argument #%d to '%s' (%s)", fmt_whole(narg), ar.name, extramsg);
}

static int typeerror(lua_State *L, int narg, const char *tname) {
  const char *msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, narg));
  return luaL_argerror(L, narg, msg);
}

static void tag_error(lua_State *L, int narg, int tag) { typeerror(L, narg, lua_typename(L, tag)); }

void luaL_where(lua_State *L, int level) {
  lua_Debug ar;
  if (lua_getstack(L, level, &ar)) {
    lua_getinfo(L, "Sl", &ar);
    if (ar.currentline > 0) {
      // The line of the error position is also stored in kuvo3_runtime_line.
      kuvo3_runtime_line = ar.currentline;
      lua_pushfstring(L, "%s:%d: ", ar.short_src, fmt_whole(ar.currentline));
      return;
    }
  }
  lua_pushliteral(L, "");
}

int luaL_error(lua_State *L, const char *fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  luaL_where(L, 1);
  lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_concat(L, 2);
  lua_error(L);
  std::abort();  // lua_error does not return
}

int luaL_fileresult(lua_State *L, int stat, const char *fname) {
  // errno is read before the pushes, which may change it. A failure returns nil, a message and the
  // code as a whole number.
  int en = errno;
  if (stat) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  if (fname) lua_pushfstring(L, "%s: %s", fname, std::strerror(en));
  else lua_pushstring(L, std::strerror(en));
  lua_pushunsigned(L, static_cast<lua_Unsigned>(en));
  return 3;
}

int luaL_execresult(lua_State *L, int stat) {
  if (stat == -1) return luaL_fileresult(L, 0, nullptr);
  if (stat == 0) lua_pushboolean(L, 1);
  else lua_pushnil(L);
  lua_pushstring(L, "exit");
  lua_pushunsigned(L, static_cast<lua_Unsigned>(stat));
  return 3;
}

// Userdata types.

int luaL_newmetatable(lua_State *L, const char *tname) {
  // An existing metatable is left on the stack, and the result is 0. Otherwise a new table is
  // stored in the registry under tname and left on the stack.
  luaL_getmetatable(L, tname);
  if (!lua_isnil(L, -1)) return 0;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, tname);
  return 1;
}

void luaL_setmetatable(lua_State *L, const char *tname) {
  luaL_getmetatable(L, tname);
  lua_setmetatable(L, -2);
}

void *luaL_testudata(lua_State *L, int ud, const char *tname) {
  void *p = lua_touserdata(L, ud);
  // Matches only when the value's metatable is the very table registered under tname. Both are
  // popped before returning.
  if (p != nullptr && lua_getmetatable(L, ud)) {
    luaL_getmetatable(L, tname);
    if (!lua_rawequal(L, -1, -2)) p = nullptr;
    lua_pop(L, 2);
    return p;
  }
  return nullptr;
}

void *luaL_checkudata(lua_State *L, int ud, const char *tname) {
  void *p = luaL_testudata(L, ud, tname);
  if (p == nullptr) typeerror(L, ud, tname);
  return p;
}

// Argument checks.

int luaL_checkoption(lua_State *L, int narg, const char *def, const char *const lst[]) {
  const char *name = def ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
  // lst must end with a null entry. The result is the position of the match.
  for (int i = 0; lst[i]; i++) {
    if (std::strcmp(lst[i], name) == 0) return i;
  }
  return luaL_argerror(L, narg, lua_pushfstring(L, "invalid option '%s'", name));
}

void luaL_checkstack(lua_State *L, int space, const char *msg) {
  // LUA_MINSTACK slots of headroom are asked for beyond space.
  if (!lua_checkstack(L, space + LUA_MINSTACK)) {
    if (msg) luaL_error(L, "stack overflow (%s)", msg);
    luaL_error(L, "stack overflow");
  }
}

void luaL_checktype(lua_State *L, int narg, int t) {
  if (lua_type(L, narg) != t) tag_error(L, narg, t);
}

void luaL_checkany(lua_State *L, int narg) {
  if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

const char *luaL_checklstring(lua_State *L, int narg, size_t *len) {
  const char *s = lua_tolstring(L, narg, len);
  if (!s) tag_error(L, narg, LUA_TSTRING);
  return s;
}

const char *luaL_optlstring(lua_State *L, int narg, const char *def, size_t *len) {
  if (lua_isnoneornil(L, narg)) {
    if (len) *len = def ? std::strlen(def) : 0;
    return def;
  }
  return luaL_checklstring(L, narg, len);
}

lua_Number luaL_checknumber(lua_State *L, int narg) {
  int isnum;
  lua_Number d = lua_tonumberx(L, narg, &isnum);
  if (!isnum) tag_error(L, narg, LUA_TNUMBER);
  return d;
}

lua_Number luaL_optnumber(lua_State *L, int narg, lua_Number def) { return luaL_opt(L, luaL_checknumber, narg, def); }

lua_Integer luaL_checkinteger(lua_State *L, int narg) {
  int isnum;
  lua_Integer d = lua_tointegerx(L, narg, &isnum);
  if (!isnum) tag_error(L, narg, LUA_TNUMBER);
  return d;
}

lua_Unsigned luaL_checkunsigned(lua_State *L, int narg) {
  int isnum;
  lua_Unsigned d = lua_tounsignedx(L, narg, &isnum);
  if (!isnum) tag_error(L, narg, LUA_TNUMBER);
  return d;
}

lua_Integer luaL_optinteger(lua_State *L, int narg, lua_Integer def) {
  return luaL_opt(L, luaL_checkinteger, narg, def);
}

lua_Unsigned luaL_optunsigned(lua_State *L, int narg, lua_Unsigned def) {
  return luaL_opt(L, luaL_checkunsigned, narg, def);
}

// Buffers. A buffer that outgrows its inline space moves into a userdata
// kept on the stack.

#define buffonstack(B) ((B)->b != (B)->initb)

char *luaL_prepbuffsize(luaL_Buffer *B, size_t sz) {
  lua_State *L = B->L;
  // Grows to double the size, or to exactly n + sz when doubling is not enough. For example, size
  // 8, n 6 and sz 20 give 26. A sum that wraps around raises "buffer too large".
  if (B->size - B->n < sz) {
    size_t newsize = B->size * 2;
    if (newsize - B->n < sz) newsize = B->n + sz;
    if (newsize < B->n || newsize - B->n < sz) luaL_error(L, "buffer too large");
    // The new box is pushed on top. So between buffer calls the box must stay the top value, or
    // the removal below would take the wrong slot.
    char *newbuff = static_cast<char *>(lua_newuserdata(L, newsize));
    std::memcpy(newbuff, B->b, B->n);
    if (buffonstack(B)) lua_remove(L, -2);  // the old box
    B->b = newbuff;
    B->size = newsize;
  }
  return &B->b[B->n];
}

void luaL_addlstring(luaL_Buffer *B, const char *s, size_t l) {
  char *b = luaL_prepbuffsize(B, l);
  std::memcpy(b, s, l);
  luaL_addsize(B, l);
}

void luaL_addstring(luaL_Buffer *B, const char *s) { luaL_addlstring(B, s, std::strlen(s)); }

void luaL_pushresult(luaL_Buffer *B) {
  lua_State *L = B->L;
  lua_pushlstring(L, B->b, B->n);
  if (buffonstack(B)) lua_remove(L, -2);
}

void luaL_pushresultsize(luaL_Buffer *B, size_t sz) {
  luaL_addsize(B, sz);
  luaL_pushresult(B);
}

void luaL_addvalue(luaL_Buffer *B) {
  lua_State *L = B->L;
  size_t l;
  const char *s = lua_tolstring(L, -1, &l);
  // Moving the value under the box lets prepbuffsize remove the old box at -2 if the buffer grows.
  // The value stays on the stack, keeping s valid, until after the copy.
  if (buffonstack(B)) lua_insert(L, -2);  // the value above the box
  luaL_addlstring(B, s, l);
  lua_remove(L, buffonstack(B) ? -2 : -1);
}

void luaL_buffinit(lua_State *L, luaL_Buffer *B) {
  B->L = L;
  B->b = B->initb;
  B->n = 0;
  B->size = LUAL_BUFFERSIZE;
}

char *luaL_buffinitsize(lua_State *L, luaL_Buffer *B, size_t sz) {
  luaL_buffinit(L, B);
  return luaL_prepbuffsize(B, sz);
}

// References. lua_rawseti would store a new key n as the raw value n
// (n/65536), so references use explicit whole-number keys (n << 16) and
// stay below the largest whole key.

static constexpr int FREELIST = 0;
// The largest key, 32767 << 16 = 0x7fff0000, still fits a positive 16.16 value.
static constexpr int MAX_REF = 32767;

// lua_pushunsigned shifts n left 16, so the key is the whole number n.
static void push_ref_key(lua_State *L, int n) { lua_pushunsigned(L, static_cast<lua_Unsigned>(n)); }

static int ref_get(lua_State *L, int t, int n) {
  push_ref_key(L, n);
  lua_rawget(L, t);
  // A slot that is missing or not a number reads as 0, meaning the free list is empty.
  int v = lua_isnumber(L, -1) ? static_cast<int>(lua_tointeger(L, -1)) : 0;
  lua_pop(L, 1);
  return v;
}

// Slot 0 holds the head of the free list, and each freed slot holds the next one. A nil value gets
// LUA_REFNIL and is not stored.
int luaL_ref(lua_State *L, int t) {
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return LUA_REFNIL;
  }
  t = lua_absindex(L, t);
  int ref = ref_get(L, t, FREELIST);
  if (ref != 0) {
    // Reuse a freed reference: the free list moves to the next one.
    int next = ref_get(L, t, ref);
    push_ref_key(L, FREELIST);
    push_ref_key(L, next);
    lua_rawset(L, t);
  } else {
    // A new reference goes one past the table's length.
    ref = static_cast<int>(lua_rawlen(L, t)) + 1;
    if (ref > MAX_REF) luaL_error(L, "too many references");
  }
  push_ref_key(L, ref);
  lua_insert(L, -2);
  lua_rawset(L, t);
  return ref;
}

void luaL_unref(lua_State *L, int t, int ref) {
  // References outside 1..MAX_REF are ignored. A freed reference becomes the new head of the free
  // list, pointing at the old one.
  if (ref <= 0 || ref > MAX_REF) return;
  t = lua_absindex(L, t);
  int head = ref_get(L, t, FREELIST);
  push_ref_key(L, ref);
  push_ref_key(L, head);
  lua_rawset(L, t);  // t[ref] = old head
  push_ref_key(L, FREELIST);
  push_ref_key(L, ref);
  lua_rawset(L, t);  // t[0] = ref
}

// Loading.

namespace {
struct LoadS {
  const char *s;
  size_t size;
};
}  // namespace

static const char *getS(lua_State *L, void *ud, size_t *size) {
  (void)L;
  LoadS *ls = static_cast<LoadS *>(ud);
  // The whole buffer is handed over on the first call; every later call returns null, which ends
  // the chunk.
  if (ls->size == 0) return nullptr;
  *size = ls->size;
  ls->size = 0;
  return ls->s;
}

int luaL_loadbufferx(lua_State *L, const char *buff, size_t size, const char *name, const char *mode) {
  LoadS ls;
  ls.s = buff;
  ls.size = size;
  return lua_load(L, getS, &ls, name, mode);
}

int luaL_loadstring(lua_State *L, const char *s) { return luaL_loadbuffer(L, s, std::strlen(s), s); }

namespace {
struct LoadF {
  int n;  // characters kept in buff before the file's own
  FILE *f;
  char buff[LUAL_BUFFERSIZE];
};
}  // namespace

static const char *getF(lua_State *L, void *ud, size_t *size) {
  (void)L;
  LoadF *lf = static_cast<LoadF *>(ud);
  // The characters kept by the mark and comment checks go out first, then the file is read in
  // chunks until end of file.
  if (lf->n > 0) {
    *size = static_cast<size_t>(lf->n);
    lf->n = 0;
  } else {
    if (std::feof(lf->f)) return nullptr;
    *size = std::fread(lf->buff, 1, sizeof(lf->buff), lf->f);
  }
  return lf->buff;
}

static int errfile(lua_State *L, const char *what, int fnameindex) {
  const char *serr = std::strerror(errno);
  // Adding 1 skips the '@' or '=' at the start of the chunk name.
  const char *filename = lua_tostring(L, fnameindex) + 1;
  lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
  lua_remove(L, fnameindex);
  return LUA_ERRFILE;
}

// Skips a UTF-8 mark; returns the first character after it.
static int skipBOM(LoadF *lf) {
  const char *p = "\xEF\xBB\xBF";
  int c;
  lf->n = 0;
  do {
    c = std::getc(lf->f);
    // On a mismatch, the matched mark bytes stay in buff so they are loaded, and the mismatching
    // character is returned for the caller to append.
    if (c == EOF || c != static_cast<unsigned char>(*p++)) return c;
    lf->buff[lf->n++] = static_cast<char>(c);
  } while (*p != '\0');
  lf->n = 0;  // a whole mark: drop it
  return std::getc(lf->f);
}

// A first line starting with '#' (a Unix exec line) is skipped, keeping the
// line break so that line numbers stay right.
static int skipcomment(LoadF *lf, int *cp) {
  int c = *cp = skipBOM(lf);
  if (c == '#') {
    do {
      c = std::getc(lf->f);
    } while (c != EOF && c != '\n');
    *cp = std::getc(lf->f);
    return 1;
  }
  return 0;
}

int luaL_loadfilex(lua_State *L, const char *filename, const char *mode) {
  LoadF lf;
  int c;
  // The chunk name is pushed at fnameindex and removed at the end, so a successful load leaves
  // only the function.
  int fnameindex = lua_gettop(L) + 1;
  if (filename == nullptr) {
    lua_pushliteral(L, "=stdin");
    lf.f = stdin;
  } else {
    lua_pushfstring(L, "@%s", filename);
    errno = 0;
    lf.f = std::fopen(filename, "r");
    if (lf.f == nullptr) return errfile(L, "open", fnameindex);
  }
  if (skipcomment(&lf, &c)) lf.buff[lf.n++] = '\n';
  if (c != EOF) lf.buff[lf.n++] = static_cast<char>(c);
  int status = lua_load(L, getF, &lf, lua_tostring(L, -1), mode);
  // A read error is checked only after loading, and it replaces the load status. stdin is never
  // closed.
  int readstatus = std::ferror(lf.f);
  if (filename) std::fclose(lf.f);
  if (readstatus) {
    lua_settop(L, fnameindex);
    return errfile(L, "read", fnameindex);
  }
  lua_remove(L, fnameindex);
  return status;
}

// Metafields, length, names.

int luaL_getmetafield(lua_State *L, int obj, const char *event) {
  if (!lua_getmetatable(L, obj)) return 0;
  lua_pushstring(L, event);
  // A raw lookup: an __index on the metatable is not consulted.
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 2);
    return 0;
  }
  lua_remove(L, -2);
  return 1;
}

int luaL_callmeta(lua_State *L, int obj, const char *event) {
  // obj is made absolute because the pushes that follow would shift a negative index.
  obj = lua_absindex(L, obj);
  if (!luaL_getmetafield(L, obj, event)) return 0;
  lua_pushvalue(L, obj);
  lua_call(L, 1, 1);
  return 1;
}

int luaL_len(lua_State *L, int idx) {
  int isnum;
  lua_len(L, idx);
  // A length that is not a number raises an error. The length is read as a whole number.
  int l = static_cast<int>(lua_tointegerx(L, -1, &isnum));
  if (!isnum) luaL_error(L, "object length is not a number");
  lua_pop(L, 1);
  return l;
}

const char *luaL_tolstring(lua_State *L, int idx, size_t *len) {
  if (!luaL_callmeta(L, idx, "__tostring")) {
    switch (lua_type(L, idx)) {
      case LUA_TNUMBER:
      case LUA_TSTRING: lua_pushvalue(L, idx); break;
      case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, idx) ? "true" : "false"); break;
      case LUA_TNIL: lua_pushliteral(L, "nil"); break;
      default: lua_pushfstring(L, "%s: %p", luaL_typename(L, idx), lua_topointer(L, idx)); break;
    }
  }
  return lua_tolstring(L, -1, len);
}

void luaL_setfuncs(lua_State *L, const luaL_Reg *l, int nup) {
  luaL_checkstack(L, nup, "too many upvalues");
  for (; l->name != nullptr; l++) {
    // The table sits below the nup shared values, and each function gets its own copies of them.
    // The originals are popped at the end.
    for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
    lua_pushcclosure(L, l->func, nup);
    lua_setfield(L, -(nup + 2), l->name);
  }
  lua_pop(L, nup);
}

int luaL_getsubtable(lua_State *L, int idx, const char *fname) {
  // Returns 1 when the field already held a table. Otherwise a new table is stored there and 0 is
  // returned. Either way the table is left on top.
  lua_getfield(L, idx, fname);
  if (lua_istable(L, -1)) return 1;
  lua_pop(L, 1);
  idx = lua_absindex(L, idx);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, idx, fname);
  return 0;
}

void luaL_requiref(lua_State *L, const char *modname, lua_CFunction openf, int glb) {
  // openf is called with the module name. Its result is stored in the registry's _LOADED[modname],
  // set as a global when glb is nonzero, and left on the stack.
  lua_pushcfunction(L, openf);
  lua_pushstring(L, modname);
  lua_call(L, 1, 1);
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, modname);
  lua_pop(L, 1);
  if (glb) {
    lua_pushvalue(L, -1);
    lua_setglobal(L, modname);
  }
}

const char *luaL_gsub(lua_State *L, const char *s, const char *p, const char *r) {
  const char *wild;
  size_t l = std::strlen(p);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  // An empty pattern copies s unchanged; strstr would match it at every position.
  if (l == 0) {
    luaL_addstring(&b, s);
  } else {
    while ((wild = std::strstr(s, p)) != nullptr) {
      luaL_addlstring(&b, s, static_cast<size_t>(wild - s));
      luaL_addstring(&b, r);
      s = wild + l;
    }
    luaL_addstring(&b, s);
  }
  luaL_pushresult(&b);
  return lua_tostring(L, -1);
}

// Stand-alone states.

static void *l_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  (void)ud;
  (void)osize;
  // A zero size frees the block; any other size goes to realloc, which also allocates when ptr is
  // null.
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  return std::realloc(ptr, nsize);
}

static int panic(lua_State *L) {
  const char *msg = lua_tostring(L, -1);
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", msg ? msg : "?");
  return 0;
}

lua_State *luaL_newstate(void) {
  lua_State *L = lua_newstate(l_alloc, nullptr);
  if (L) lua_atpanic(L, &panic);
  return L;
}

void luaL_checkversion_(lua_State *L, lua_Number ver) {
  const lua_Number *v = lua_version(L);
  // Each linked copy of the core has its own static version, so a different address means a second
  // core.
  if (v != lua_version(nullptr)) luaL_error(L, "multiple Lua VMs detected");
  if (*v != ver) luaL_error(L, "version mismatch: app. needs %d, Lua core provides %d", fmt_whole(ver), fmt_whole(*v));
}
