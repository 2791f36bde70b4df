// The console's print: text in the console font at the cursor, advancing the
// console text cursor when printed without a position.
#include <algorithm>

#include "console/bindings/k3_binding_args.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "console/exec/k3_console_text.h"
#include "console/exec/k3_exec.h"

int k3_print(lua_State *L) {
  const int n_args = lua_gettop(L);
  if (n_args == 0) return 0;
  size_t len = 0;
  const char *text = "";
  if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) text = lua_tolstring(L, 1, &len);
  cdrawstate &d = pstate.draw.ds;
  // While a stop is in progress the text wraps at the clip's right edge.
  const int flags = 1 | (pstate.run.pending_action == K3_ACTION_STOP ? K3_TEXT_WRAP : 0);
  cbitmap *target = pstate.resources.draw_target;
  cfont *font = pstate.resources.font;
  if (n_args >= 3) {
    d.cursor_x = k3_arg_int(L, 2);
    d.cursor_y = k3_arg_int(L, 3);
    const int col = getp_col(L, 4);
    kuvo3_draw_text_ex(target, text, font, d.cursor_x - d.camera_x, d.cursor_y - d.camera_y, flags, col);
  } else {
    const int col = getp_col(L, 4);
    const int line = d.cursor_y - d.camera_y;
    int last = kuvo3_draw_text_ex(target, text, font, d.cursor_x - d.camera_x, line, flags, col);
    // One new line for every line the text took, an empty text included.
    if (n_args == 1 && last >= line) cursor_cr_times((static_cast<int64_t>(last) - line) / K3_TEXT_LINE_HEIGHT + 1);
  }
  spend_cpu(static_cast<int>(std::min<int64_t>(k3_print_cpu(static_cast<int64_t>(len)), INT32_MAX)));
  return 0;
}
