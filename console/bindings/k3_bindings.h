// The console API: every native function a cart reaches, and their
// installation as globals of a language state.
//
// Binding conventions: arguments are read by position (lua_gettop counts
// explicit nils); numbers are raw 16.16 values from lua_tonumberx, anything
// that is not a number reads as 0; no binding raises for bad arguments.
#pragma once

#include "lang/lua.h"

struct k3_binding_entry {
  const char *name;  // global name
  lua_CFunction func;
  bool api_name;  // entered in the token counter's API name list
};

constexpr int K3_BINDINGS = 135;
constexpr int K3_SYSTEM_BINDINGS = 20;
extern const k3_binding_entry k3_bindings[K3_BINDINGS];
extern const k3_binding_entry k3_system_bindings[K3_SYSTEM_BINDINGS];

// Installs the 135 bindings on a new language state and rebuilds the API
// name list. Returns 0.
int add_c_functions(lua_State *L);
// Installs the 20 system globals; run before every compile.
void add_c_functions_system(lua_State *L);

int k3_flip(lua_State *L);
int k3_camera(lua_State *L);
int k3_clip(lua_State *L);
int k3_cls(lua_State *L);
int k3_folder(lua_State *L);
int k3_ls(lua_State *L);
int k3_cd(lua_State *L);
int k3_mkdir(lua_State *L);
int k3_backup(lua_State *L);
int k3_install_demos(lua_State *L);
int k3_install_games(lua_State *L);
int k3_keyconfig(lua_State *L);
int k3_fendle(lua_State *L);
int k3_pset(lua_State *L);
int k3_pget(lua_State *L);
int k3_color(lua_State *L);
int k3_print(lua_State *L);
int k3_printh(lua_State *L);
int k3_tostr(lua_State *L);
int k3_cursor(lua_State *L);
int k3_tonum(lua_State *L);
int k3_spr(lua_State *L);
int k3_sspr(lua_State *L);
int k3_rect(lua_State *L);
int k3_rectfill(lua_State *L);
int k3_circ(lua_State *L);
int k3_circfill(lua_State *L);
int k3_line(lua_State *L);
int k3_tline(lua_State *L);
int k3_pal(lua_State *L);
int k3_palt(lua_State *L);
int k3_fillp(lua_State *L);
int k3_map(lua_State *L);
int k3_mget(lua_State *L);
int k3_mset(lua_State *L);
int k3_fget(lua_State *L);
int k3_fset(lua_State *L);
int k3_sget(lua_State *L);
int k3_sset(lua_State *L);
int k3_music(lua_State *L);
int k3_sfx(lua_State *L);
int k3_peek(lua_State *L);
int k3_poke(lua_State *L);
int k3_serial(lua_State *L);
int k3_peek2(lua_State *L);
int k3_poke2(lua_State *L);
int k3_peek4(lua_State *L);
int k3_poke4(lua_State *L);
int k3_memcpy(lua_State *L);
int k3_memset(lua_State *L);
int k3_reload(lua_State *L);
int k3_cstore(lua_State *L);
int k3_rnd(lua_State *L);
int k3_srand(lua_State *L);
int k3_flr(lua_State *L);
int k3_ceil(lua_State *L);
int k3_sgn(lua_State *L);
int k3_abs(lua_State *L);
int k3_min(lua_State *L);
int k3_max(lua_State *L);
int k3_mid(lua_State *L);
int k3_cos(lua_State *L);
int k3_sin(lua_State *L);
int k3_sqrt(lua_State *L);
int k3_atan2(lua_State *L);
int k3_band(lua_State *L);
int k3_bor(lua_State *L);
int k3_bxor(lua_State *L);
int k3_bnot(lua_State *L);
int k3_shl(lua_State *L);
int k3_shr(lua_State *L);
int k3_lshr(lua_State *L);
int k3_rotl(lua_State *L);
int k3_rotr(lua_State *L);
int k3_load(lua_State *L);
int k3_save(lua_State *L);
int k3_run(lua_State *L);
int k3_stop(lua_State *L);
int k3_reboot(lua_State *L);
int k3_shutdown(lua_State *L);
int k3_info(lua_State *L);
int k3_export(lua_State *L);
int k3_import(lua_State *L);
int k3_help(lua_State *L);
int k3_time(lua_State *L);
int k3_login(lua_State *L);
int k3_logout(lua_State *L);
int k3_bbsreq(lua_State *L);
int k3_scoresub(lua_State *L);
int k3_extcmd(lua_State *L);
int k3_radio(lua_State *L);
int k3_set_draw_slice(lua_State *L);
int k3_btn(lua_State *L);
int k3_btnp(lua_State *L);
int k3_menuitem(lua_State *L);
int k3_cartdata(lua_State *L);
int k3_dget(lua_State *L);
int k3_dset(lua_State *L);
int k3_stat(lua_State *L);
int k3_chr(lua_State *L);
int k3_ord(lua_State *L);
int k3_yield(lua_State *L);
int k3_traceback(lua_State *L);
int k3_holdframe(lua_State *L);
int k3__get_menu_item_selected(lua_State *L);
int k3__update_buttons(lua_State *L);
int k3_update_frame_rate(lua_State *L);
int k3__set_mainloop_exists(lua_State *L);
int k3__set_fps(lua_State *L);
int k3__mark_cpu(lua_State *L);
int k3__map_display(lua_State *L);
int k3_refund_cpu(lua_State *L);
