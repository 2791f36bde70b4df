// Bindings not built yet: each does nothing and returns no result. A binding
// moves out of this file when it is implemented.
#include "console/bindings/k3_bindings.h"

int k3_folder(lua_State *) { return 0; }
int k3_ls(lua_State *) { return 0; }
int k3_cd(lua_State *) { return 0; }
int k3_mkdir(lua_State *) { return 0; }
int k3_backup(lua_State *) { return 0; }
int k3_install_demos(lua_State *) { return 0; }
int k3_install_games(lua_State *) { return 0; }
int k3_keyconfig(lua_State *) { return 0; }
int k3_fendle(lua_State *) { return 0; }
int k3_load(lua_State *) { return 0; }
int k3_save(lua_State *) { return 0; }
int k3_run(lua_State *) { return 0; }
int k3_stop(lua_State *) { return 0; }
int k3_reboot(lua_State *) { return 0; }
int k3_shutdown(lua_State *) { return 0; }
int k3_info(lua_State *) { return 0; }
int k3_export(lua_State *) { return 0; }
int k3_import(lua_State *) { return 0; }
int k3_help(lua_State *) { return 0; }
int k3_login(lua_State *) { return 0; }
int k3_logout(lua_State *) { return 0; }
int k3_bbsreq(lua_State *) { return 0; }
int k3_scoresub(lua_State *) { return 0; }
