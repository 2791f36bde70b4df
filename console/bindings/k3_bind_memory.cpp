// peek/poke and their 16- and 32-bit forms, memcpy, memset, reload.
#include <algorithm>
#include <cstring>
#include <string>

#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "cart/k3_embedded_carts.h"
#include "console/bindings/k3_binding_args.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_memory.h"
#include "console/storage/k3_file_quota.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_path.h"

namespace {

// Every byte access below goes through the memory cart held in pstate.
int peek_byte(int32_t a) { return kuvo3_peek(&pstate, pstate.memory_cart, a); }
void poke_byte(int32_t a, int v) { kuvo3_poke(&pstate, pstate.memory_cart, a, v); }

// Cart file names that reload and cstore accept: no hidden names, no way up
// the folder tree, and a bounded length.
bool cstore_name_ok(const char *name) {
  // Rejects null, names of 512 bytes or more, names starting "__" and any name containing "..".
  if (!name || std::strlen(name) >= 512) return false;
  if (name[0] == '_' && name[1] == '_') return false;
  return std::strstr(name, "..") == nullptr;
}

// A file a cart names in the per-user "cstore/" folder (a leading '/' dropped).
std::string cstore_target(const char *name) {
  char path[VUSK_PATH_MAX];
  // "/x.k3" and "x.k3" name the same file.
  kuvo3_prefix_with_cstore_path(name[0] == '/' ? name + 1 : name, "", path);
  return path;
}

int32_t capped_cost(int32_t len, int per_byte) {
  // The length is capped at 4096 bytes: len 10000 at 8 per byte costs 32768.
  if (len > 4096) len = 4096;
  return len * per_byte;
}

}  // namespace

int k3_peek(lua_State *L) {
  if (lua_gettop(L) == 1) refund_cpu(-1);
  k3_push_int(L, peek_byte(k3_arg_int(L, 1)));
  return 1;
}

int k3_poke(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-2);
  poke_byte(k3_arg_int(L, 1), k3_arg_int(L, 2));
  return 0;
}

int k3_peek2(lua_State *L) {
  if (lua_gettop(L) == 1) refund_cpu(-1);
  int32_t a = k3_arg_int(L, 1);
  // Little endian: the byte at a is the low byte, placed in the integer part, so the bytes 0x34,
  // 0x12 give 0x1234. Bit 31 comes from a + 1, so 0xff, 0xff give -1.
  uint32_t raw = static_cast<uint32_t>(peek_byte(a + 1)) << 24 | static_cast<uint32_t>(peek_byte(a)) << 16;
  k3_push_raw(L, static_cast<int32_t>(raw));
  return 1;
}

int k3_poke2(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-2);
  int32_t a = k3_arg_int(L, 1);
  uint32_t v = static_cast<uint32_t>(k3_arg_raw(L, 2));
  // Only the integer part is stored: bits 16 to 23 go to a and bits 24 to 31 to a + 1. The
  // fraction is dropped.
  poke_byte(a, static_cast<int>((v >> 16) & 255));
  poke_byte(a + 1, static_cast<int>(v >> 24));
  return 0;
}

int k3_peek4(lua_State *L) {
  if (lua_gettop(L) == 1) refund_cpu(-1);
  int32_t a = k3_arg_int(L, 1);
  uint32_t raw = 0;
  // a + 3 is the most significant byte, so a and a + 1 become the fraction of the 16.16 result.
  for (int i = 3; i >= 0; i--) raw = raw << 8 | static_cast<uint32_t>(peek_byte(a + i));
  k3_push_raw(L, static_cast<int32_t>(raw));
  return 1;
}

int k3_poke4(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-2);
  int32_t a = k3_arg_int(L, 1);
  uint32_t v = static_cast<uint32_t>(k3_arg_raw(L, 2));
  // Stores the full raw value, least significant byte at a, mirroring peek4.
  for (int i = 0; i < 4; i++) poke_byte(a + i, static_cast<int>((v >> (8 * i)) & 255));
  return 0;
}

int k3_memcpy(lua_State *L) {
  int32_t dst = k3_arg_int(L, 1), src = k3_arg_int(L, 2), len = k3_arg_int(L, 3);
  // Half a unit per byte, rounded up. It is computed in 64 bits so that len + 1 cannot overflow.
  spend_cpu(static_cast<int>((static_cast<int64_t>(len) + 1) / 2));
  kuvo3_memcpy(&pstate, pstate.memory_cart, dst, src, len);
  return 0;
}

int k3_memset(lua_State *L) {
  int32_t dst = k3_arg_int(L, 1), val = k3_arg_int(L, 2), len = k3_arg_int(L, 3);
  // A quarter unit per byte, rounded up in the same way.
  spend_cpu(static_cast<int>((static_cast<int64_t>(len) + 1) / 4));
  kuvo3_memset(&pstate, pstate.memory_cart, dst, val, len);
  return 0;
}

int k3_reload(lua_State *L) {
  int n = lua_gettop(L);
  // Without three arguments, 0x4300 bytes go from 0 to 0.
  int32_t dst = 0, src = 0, len = 0x4300;
  if (n >= 3) {
    dst = k3_arg_int(L, 1);
    src = k3_arg_int(L, 2);
    len = k3_arg_int(L, 3);
  }
  // The short form costs a flat 0x8000.
  int cost = n < 3 ? 0x8000 : capped_cost(len, 8);
  // A file is read only with exactly four arguments and a string fourth.
  bool from_file = n == 4 && lua_type(L, 4) == LUA_TSTRING;
  spend_cpu(from_file ? std::max(cost, K3_FILE_READ_CPU) : cost);
  if (from_file) {
    const char *name = lua_tostring(L, 4);
    if (!cstore_name_ok(name) || !k3_file_work_allowed(K3_FILE_WORK_READ)) {
      k3_push_int(L, 0);
      return 1;
    }
    std::string path = cstore_target(name);
    bool in_cstore = true;
    // For an embedded cart, its sandboxed cstore file is used when it exists. Otherwise the
    // embedded file itself is used, which lies outside cstore and so skips the check below.
    if (cembeddedcart *e = get_embedded_cart_hash_for_filename(name, 1)) {
      path = get_sandboxed_cstore_filename(e->hash);
      if (!vusk_file_exists(path.c_str())) {
        vusk_debugf("sandboxed_cstore file not found: %s\n", path.c_str());
        vusk_debugf("  --> using internal file: %s\n", e->filename);
        path = e->filename;
        in_cstore = false;
      }
    }
    // Through a link in the cstore folder a cart could read any file.
    if (in_cstore && !k3_path_inside_cstore(path.c_str())) {
      k3_push_int(L, 0);
      return 1;
    }
    vusk_debugf("  reload()ing %d bytes from: %s\n", len, path.c_str());
    // Pushes len on success and 0 otherwise.
    k3_push_int(L, reload_cart_partial(path.c_str(), dst, src, len) == 0 ? len : 0);
    return 1;
  }
  // Without a file name, len is pushed whatever kuvo3_reload did.
  kuvo3_reload(&pstate, pstate.memory_cart, dst, src, len);
  k3_push_int(L, len);
  return 1;
}

int k3_cstore(lua_State *L) {
  int n = lua_gettop(L);
  // Defaults to the whole 0x4300 bytes, at 0 in both places.
  int32_t len = n >= 3 ? k3_arg_int(L, 3) : 0x4300;
  // Every cstore writes a file, named or the cart's own.
  spend_cpu(std::max(n < 3 ? 0x40000 : capped_cost(len, 64), K3_FILE_WRITE_CPU));
  int32_t dst = n >= 3 ? k3_arg_int(L, 1) : 0, src = n >= 3 ? k3_arg_int(L, 2) : 0;
  std::string path;
  int also_working = 0;
  if (n >= 4 && lua_type(L, 4) == LUA_TSTRING) {
    const char *name = lua_tostring(L, 4);
    if (!cstore_name_ok(name)) {
      k3_push_int(L, 0);
      return 1;
    }
    // An embedded name maps to its cart's sandboxed file by hash; any other name maps to a file in
    // the cstore folder.
    cembeddedcart *e = get_embedded_cart_hash_for_filename(name, 1);
    path = e ? get_sandboxed_cstore_filename(e->hash) : cstore_target(name);
    // The second argument is whether k3_disk_size reports below zero for the path.
    if (!k3_file_work_allowed(K3_FILE_WORK_WRITE, k3_disk_size(path.c_str()) < 0)) {
      k3_push_int(L, 0);
      return 1;
    }
    // The first store to an embedded cart's file seeds it from that cart, loaded from its file
    // path and destroyed afterwards.
    if (e && !vusk_file_exists(path.c_str())) {
      ccart *own = vusk_load_kuvo3_cart(k3_cart_file_path(e->filename).c_str());
      start_private_cstore_file(path.c_str(), own);
      vusk_destroy_kuvo3_cart(own);
    }
  } else {
    // The running cart's own private file, and the working cart too.
    path = get_sandboxed_cstore_filename(pstate.paths.cart_hash);
    if (!k3_file_work_allowed(K3_FILE_WORK_WRITE, k3_disk_size(path.c_str()) < 0)) {
      k3_push_int(L, 0);
      return 1;
    }
    // The file is started from the working cart on every call of this form.
    start_private_cstore_file(path.c_str(), k3_working_cart());
    also_working = 1;
  }
  vusk_debugf("k3_cstore: storing %d bytes as: %s\n", len, path.c_str());
  // also_working is 1 only in the form without a name, so named stores leave the working cart
  // alone.
  k3_push_int(L, cstore_cart_partial(path.c_str(), dst, src, len, also_working) == 0 ? len : 0);
  return 1;
}
