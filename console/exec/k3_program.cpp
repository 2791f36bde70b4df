/*
 * Assembles the text the language state compiles from cart or console code, and maps language
 * errors back to the editor's tabs and lines. run_program resets the CPU counters, flattens
 * includes and checks the character and token limits. It then builds `program` from the prelude,
 * the preprocessed code and either the epilogue or a short command tail, and loads it into L0; on
 * success it sets the run mode so the runner starts it, and on failure it reports the syntax
 * error. find_tab_line turns a chunk line into a tab and line using the tabs' flattened line
 * counts and the include ranges. merge_code_from_tabs and split_code_to_tabs move code between the
 * cart's single code block and the editor tabs.
 */
#include "console/exec/k3_program.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cart/ccart.h"
#include "console/cstate.h"
#include "console/exec/k3_cdata.h"
#include "console/exec/k3_console_text.h"
#include "console/exec/k3_exec.h"
#include "console/input/k3_buttons.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "console/k3_preprocess.h"
#include "console/k3_tokenize.h"
#include "framework/core/vusk_main.h"
#include "framework/text/vusk_ctext.h"
#include "lang/lauxlib.h"
#include "lang/lua.h"
#include "lang/lualib.h"

// Line 1 names the chunk; line 2 holds every definition, so that cart code
// starts on chunk line 3. Neither may gain a newline.
const char *const k3_prelude =
    "-- kuvo-3 header\n"
    "\tdo "
    "local _refund_cpu_ = __refund_cpu__ \tlocal _pairs_ = __pairs__ \tlocal _ipairs_ = __ipairs__ "
    "\tlocal _type_ = type \tlocal _tostr = __tostr \tlocal _print = __print \tlocal _printh = __printh "
    "\tlocal _tostring = __tostring__ \tlocal _load = __load \tlocal _stat = stat \tlocal _extcmd = __extcmd "
    "\tlocal __menuitem = _menuitem "
    "\t_pausemenu={} "
    "\tfunction menuitem(index, label, callback)\t\tif (index < 1 or index > 5) then return end\t\t"
    "_pausemenu[index] = {} \t\t_pausemenu[index].label = label \t\t_pausemenu[index].callback = callback "
    "\t\t__menuitem(index, label) \tend "
    "\tfunction pairs(c) if (c == nil) then return function() end end return _pairs_(c) end "
    "\tfunction ipairs(c) if (c == nil) then return function() end end return _ipairs_(c) end "
    "\tfunction all(c) if (c == nil or #c == 0) then return function() end end \t \tlocal i=1 \t \tlocal li=nil "
    "\t\t_refund_cpu_((#c >= 16) and -16 or -#c) \t \treturn function() \t \t\tif (c[i] == li) then i=i+1 end "
    "\t \t\twhile(c[i]==nil and i <= #c) do i=i+1 end \t \t\tli=c[i] \t\t\t_refund_cpu_(-17) \t \t\treturn li "
    "\t \tend \tend "
    "\tfunction foreach(c,_f) for i in all(c) do _f(i) end end "
    "\tfunction count(c) \t\tlocal total=0 \t\tfor i=1,#c do if c[i]~=nil then total=total+1 end end\t\t"
    "return total\tend "
    "\tfunction add(c,i) if (c==nil) then return end local num=#c c[num+1]=i return i end "
    "\tfunction del(c,i) if (c==nil) then return end local num=#c if (num < 1) then return end \tlocal j local k"
    "\tfor j=1,num do if c[j]==i then\t\tfor k=j,num-1 do\t\t\tc[k]=c[k+1]\t\tend c[num]=nil\treturn i end end end "
    "\tfunction tostr(a,b) if ((_type_(a) == \"table\" and (getmetatable(a) ~= nil or b == true)) or "
    "(_type_(a) == \"function\" and b == true)) then return _tostring(a) end return _tostr(a,b) end "
    "\tfunction print(a,...)  _print(tostr(a),...) end "
    "\tfunction printh(a,...) _printh(tostr(a),...) end "
    "\t"
    "\x80"
    "=0.5 "
    "\x81"
    "=23130.5 "
    "\x82"
    "=20767.5 "
    "\x83"
    "=3 "
    "\x84"
    "=32125.5 "
    "\x85"
    "=-18402.5 "
    "\x86"
    "=-1632.5 "
    "\x87"
    "=20927.5 "
    "\x88"
    "=-19008.5 "
    "\x89"
    "=-26208.5 "
    "\x8a"
    "=-20192.5 "
    "\x8b"
    "=0 "
    "\x8c"
    "=-24351.5 "
    "\x8d"
    "=-25792.5 "
    "\x8e"
    "=4 "
    "\x8f"
    "=-20032.5 "
    "\x90"
    "=-2560.5 "
    "\x91"
    "=1 "
    "\x92"
    "=-20128.5 "
    "\x93"
    "=6943.5 "
    "\x94"
    "=2 "
    "\x95"
    "=-2624.5 "
    "\x96"
    "=31455.5 "
    "\x97"
    "=5 "
    "\x98"
    "=3855.5 "
    "\x99"
    "=21845.5 "
    "\tfunction load(...) local res=_load(...) \tfor i=0,1 do yield() end \tlocal r=_stat(107) "
    "\tif (r > 0) then return true end \tif (r == -1) then return false, \"could not find cart\" end "
    "\tif (r == -2) then return false, \"could not fetch cart\" end "
    "\tif (r == -3) then return false, \"could not connect to bbs\" end "
    "\tif (r < 0 or res == nil) then return false, \"access denied\" end \treturn res end "
    "\tfunction extcmd(cmd) local res=_extcmd(cmd) \tif (cmd == \"go_back\" or cmd == \"breadcrumb\") then "
    "for i=0,1 do yield() end end \treturn res end "
    "end "
    "__refund_cpu__ = nil __ipairs__ = nil __pairs__ = nil __tostr    = nil __print    = nil __printh   = nil "
    "__load     = nil __extcmd   = nil __tostring__ = nil \n";

// A pause-menu item added without a callback does nothing when chosen.
const char *const k3_epilogue =
    "\n"
    "\t_end_of_program = 1\n"
    "\tif (_init ~= nil) then _init() end\n"
    "\t_set_mainloop_exists(0)\n"
    "\tif (_mainloop ~= nil) then _set_mainloop_exists(1) end\n"
    "\tif (_update60 ~= nil) then _set_fps(60) _update=nil else _set_fps(30) end\n"
    "\tif (_mainloop == nil and (_draw ~= nil or _update ~= nil or _update60 ~= nil)) then\n"
    "\t\t_set_mainloop_exists(2)\n"
    "\t\t_mainloop = function()\n"
    "\t\t\twhile (true) do\n"
    "\t\t\t\t_update_buttons(_update60 and 1 or 2)\n"
    "\t\t\t\t_startframe()\n"
    "\t\t\t\tif (stat(7) == 60) then\n"
    "\t\t\t\t\t_mark_cpu(0) _update60()\n"
    "\t\t\t\telseif (stat(7) == 30 and _update60) then\n"
    "\t\t\t\t\t_update60() _update_buttons(1) _mark_cpu(0) _update60()\n"
    "\t\t\t\telseif (stat(7) == 30 and _update) then\n"
    "\t\t\t\t\t_mark_cpu(0) _update()\n"
    "\t\t\t\telseif (stat(7) == 15 and _update) then\n"
    "\t\t\t\t\t_update()  _update_buttons(2) _mark_cpu(0) _update()\n"
    "\t\t\t\tend\n"
    "\t\t\t\t_mark_cpu(1)\n"
    "\t\t\t\tif (_draw ~= nil) then\n"
    "\t\t\t\t\tlocal di,res=0,true\n"
    "\t\t\t\t\twhile (di < stat(11) and res) do res = _map_display(di) if (res) then res=_draw() end di=di+1 end\n"
    "\t\t\t\t\t_map_display(0)\n"
    "\t\t\t\tend\n"
    "\t\t\t\t_mark_cpu(2)\n"
    "\t\t\t\tflip()\n"
    "\t\t\t\t_update_framerate()\n"
    "\t\t\t\tfor i=1,5 do\n"
    "\t\t\t\t\tif (_get_menu_item_selected(i) and _pausemenu[i] and _pausemenu[i].callback) then\n"
    "\t\t\t\t\t\t_pausemenu[i].callback()\n"
    "\t\t\t\t\tend\n"
    "\t\t\t\tend\n"
    "\t\t\tend\n"
    "\t\tend\n"
    "\tend\n"
    "\tif (_mainloop ~= nil) then _mainloop() end\n"
    "        ";

namespace {

// A command that is only one of these words becomes w(), and a word followed by a space and an
// argument that does not start with a quote becomes w("argument").
const char *const short_command[] = {
    "help",      "run",    "cls",    "folder", "reboot",        "shutdown",      "ls",    "dir",
    "mkdir",     "cd",     "load",   "save",   "install_demos", "install_games", "info",  "export",
    "keyconfig", "fendle", "import", "login",  "logout",        "upload",        "backup"};

// Restarts the existing _mainloop.
const char *const resume_text =
    "if (_mainloop) then _set_mainloop_exists(2) _mainloop() else print(\"no _mainloop()\") end";
// Runs one update, one draw and one flip; used for "." and for an empty command.
const char *const frame_step_text =
    "if (_update) then _update() elseif (_update60) then _update60() end if (_draw) then _draw(0) end flip()";

// k3_program_text returns a pointer into this, valid until the next run_program changes it.
std::string program;  // the assembled text
// Chunk lines 3 (after the prelude) to this one hold the cart's own code in
// the last cart compiled; the lines after it are the code the console
// appends. 0 before any cart.
int cart_last_line = 0;
// Each get_nth_line_ex result points into this, so the next call overwrites it; lid_buffer below
// works the same way for get_lid_from_filename.
std::string nth_line;  // get_nth_line_ex's result
char lid_buffer[1024];

// Null when no hook is installed or the hook gives none.
ccart *working_cart() { return k3_console_hooks.app.working_cart ? k3_console_hooks.app.working_cart() : nullptr; }

// Gives an empty text when there is no cart or no code, so callers need no null check.
const char *working_code() {
  ccart *c = working_cart();
  return c && c->code ? c->code : "";
}

ctext *tab_text(int i) { return pstate.tabs.tabs[i]; }

const char *tab_chars(int i) {
  ctext *t = tab_text(i);
  return t && t->text ? t->text : "";
}

// A failed flatten gives an empty text, which counts as zero lines in find_tab_line.
std::string flattened(const char *code) {
  std::string out;
  if (kuvo3_flatten_includes(code, out) != 0) out.clear();
  return out;
}

int count_newlines(const std::string &s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// A console command that names a command word becomes a call of it.
void wrap_command_words(const char *code) {
  // Every word is tried and a later match overwrites an earlier one. A match rebuilds program from
  // the prelude alone, dropping the preprocessed text; e.g. "ls demos" becomes the prelude plus `
  // ls("demos")`.
  size_t code_len = std::strlen(code);
  for (const char *w : short_command) {
    size_t wl = std::strlen(w);
    if (std::strcmp(code, w) == 0) {
      program = std::string(k3_prelude) + " " + w + "()";
    } else if (code_len >= wl + 2 && std::strncmp(code, w, wl) == 0 && code[wl] == ' ' && code[wl + 1] != '"') {
      program = std::string(k3_prelude) + " " + w + "(\"" + (code + wl + 1) + "\")";
    }
  }
}

bool in_cart_code(int chunk_line) { return chunk_line >= 3 && chunk_line <= cart_last_line; }

// The token an error names last ("near 'x'") is the console's own when it
// lies past the cart's code (the cart's code ended too early). The message's
// position prefix ("[string ...]:N:") gives the token's line.
std::string near_end_of_code(const std::string &message, int statement_line) {
  // The line comes from the number after `"]:`; without that prefix the statement's line is used.
  int token_line = statement_line;
  size_t name_end = message.find("\"]:");
  if (name_end != std::string::npos) token_line = std::atoi(message.c_str() + name_end + 3);
  size_t near = message.rfind(" near ");
  // e.g. "'end' expected near '_end_of_program'" on a line past the cart becomes "'end' expected
  // near end of code".
  if (in_cart_code(token_line) || near == std::string::npos) return message;
  return message.substr(0, near) + " near end of code";
}

void report_syntax_error(const char *message, const char *code, int is_command) {
  // Console commands are reported without a line or tab.
  if (is_command) {
    kuvo_print_col("syntax error", 14);
    extract_syntax_error(message, 1);
    return;
  }
  int tab = 0;
  int chunk_line = kuvo3_last_line_number;
  std::string shown = near_end_of_code(message, chunk_line);
  message = shown.c_str();
  if (!in_cart_code(chunk_line)) {
    kuvo_print_col("syntax error", 14);
    extract_syntax_error(message, 1);
    return;
  }
  int line = find_tab_line(chunk_line, &tab);
  if (line != 0) {
    kuvo_print_2_col("syntax error line %d (tab %d)", line, tab, 14);
    std::string source;
    // Chunk line minus 2 is the line in the flattened cart code. It is printed for context and
    // passed on so that a stray 'end' can be told apart from an ended line.
    if (chunk_line - 2 >= 1) {
      source = get_nth_line_ex(code, chunk_line - 2, 1);
      kuvo_print_col(source.c_str(), 7);
    }
    extract_syntax_error(message, 0, source.c_str());
  } else {
    kuvo_print_col("syntax error", 14);
    extract_syntax_error(message, 1);
  }
}

}  // namespace

const char *k3_program_text() { return program.c_str(); }

void run_program(const char *code, int is_command) {
  if (!L0 || !code) return;
  cstate_run &run = pstate.run;
  // Until this program compiles the console is stopped: a cart started from
  // a running one (load(), run()) would otherwise leave the old run's mode
  // standing over a state with no program, and the next frame would resume
  // nothing and report an error that did not happen.
  run.run_mode = K3_RUN_STOPPED;
  // Any run stops first: system functions are re-added and the main-loop flag cleared before the
  // new code is compiled.
  if (k3_console_hooks.exec.add_c_functions_system) k3_console_hooks.exec.add_c_functions_system(L0);
  run.main_loop_exists = 0;
  // Store files are cleared only when no cart is running, so a cart started from a running one
  // keeps them.
  if (!run.cart_running && k3_console_hooks.exec.clear_cstore_files) k3_console_hooks.exec.clear_cstore_files();

  cstate_counters &c = pstate.counters;
  // Code that names __refund_cpu__ runs with refunds off. All counters are zeroed, so the new
  // program starts with a fresh frame and owes nothing.
  c.refund_enabled = std::strstr(code, "__refund_cpu__") ? 0 : 1;
  c.cpu_remainder = c.cpu_since_yield = c.cpu_owed = c.cpu_refunded = c.cpu_frame = c.cpu_api = 0;

  std::string flat;
  // A flatten failure returns with the mode left stopped and nothing compiled.
  if (kuvo3_flatten_includes(code, flat) != 0) return;

  int overhead = 0;
  if (!is_command) {
    int length = static_cast<int>(flat.size());
    // A text cart whose code did not fit the code block was cut when read:
    // its length is the file's, and the cut program must not run.
    ccart *cart = working_cart();
    // Only the working cart's own code block is compared against its length in the file.
    if (cart && code == cart->code && cart->code_length_in_file > length) length = cart->code_length_in_file;
    if (length > K3_CHAR_LIMIT) {
      kuvo_print_col("program exceeds char limit", 6);
      kuvo_print_2_col("%d / %d chars\n", length, K3_CHAR_LIMIT, 6);
      return;
    }
    int tokens = count_tokens_n(flat.data(), flat.size());
    if (tokens > K3_TOKEN_LIMIT) {
      kuvo_print_col("program too large", 6);
      kuvo_print_2_col("%d / %d tokens\n", tokens, K3_TOKEN_LIMIT, 6);
      return;
    }
    // Each token is charged K3_TOKEN_OVERHEAD bytes of memory; commands are charged none.
    overhead = K3_TOKEN_OVERHEAD * tokens;
  }

  // The stack stays: closures of the stopped program may still hold open
  // upvalues in it (resume runs its main loop again).
  lua_reset_call_state_kuvo3(L0);
  program.assign(k3_prelude);
  const char *lid = pstate.paths.lid;
  if (std::strcmp(lid, "19488") == 0 || std::strcmp(lid, "10388") == 0) program += " nd=0 ";

  // The room passed is what is left of K3_PROGRAM_BUFFER after the prelude.
  k3_preprocess_result pre = kuvo3_preprocess_text(flat, program, K3_PROGRAM_BUFFER - program.size());
  if (pre.status != K3_PREPROCESS_OK) {
    kuvo_print_col(kuvo3_preprocess_message(pre.status), 6);
    return;
  }
  // Newlines plus one is the number of the program's last line, and so the cart's last line; a
  // command leaves the last cart's value in place.
  if (!is_command) cart_last_line = count_newlines(program) + 1;

  wrap_command_words(code);

  // "s" compiles fendle() alone, without the prelude.
  if (std::strcmp(code, "s") == 0) {
    program = "fendle()";
  }
  // "config" also matches when a tab or newline follows; that character is skipped. The rest goes
  // to the hook and program is emptied, so only the command tail is compiled.
  if (std::strncmp(code, "config", 6) == 0 &&
      (code[6] == 0 || code[6] == ' ' || static_cast<unsigned char>(code[6]) < 32)) {
    // "config" alone has no text after it.
    const char *rest = code[6] == 0 ? "" : code + 7;
    if (k3_console_hooks.exec.run_config) k3_console_hooks.exec.run_config(rest);
    program.clear();
  }
  // Resume counts as a cart run: clearing is_command appends the epilogue and later sets
  // cart_running.
  if (std::strcmp(code, "resume") == 0 || std::strcmp(code, "resume()") == 0) {
    if (k3_console_hooks.exec.block_buttons) k3_console_hooks.exec.block_buttons();
    program = resume_text;
    vusk_state.audio_hold = 0;
    run.cart_running = 1;
    run.run_mode = K3_RUN_RUNNING;
    is_command = 0;
  }
  // The memory byte at 0x5f37 is 1 for a frame step and 0 for any other code.
  if (std::strcmp(code, ".") == 0 || code[0] == 0) {
    pstate.draw.ds.cursor_x = pstate.draw.ds.cursor_y = 0;
    program = frame_step_text;
    kuvo3_poke(&pstate, pstate.memory_cart, 0x5f37, 1);
  } else {
    kuvo3_poke(&pstate, pstate.memory_cart, 0x5f37, 0);
  }

  // Commands get a tail that only sets _end_of_program; carts get the epilogue that runs _init and
  // the main loop.
  program += is_command ? "\n _end_of_program = 1 \n" : k3_epilogue;
  // Checked after the tail is added, so the limit covers the whole text.
  if (program.size() >= K3_PROGRAM_BUFFER) {
    kuvo_print_col("program too large", 6);
    return;
  }

  // A line left from an earlier program would locate an error without one.
  kuvo3_runtime_line = 0;
  cstate_lang_memory &m = pstate.lang_memory;
  // compiling is 1 only while luaL_loadstring runs. The memory overhead is stored after the
  // compile, whatever its outcome.
  m.compiling = 1;
  int status = luaL_loadstring(L0, program.c_str());
  m.compiling = 0;
  m.memory_overhead = overhead;

  if (status == LUA_OK) {
    if (k3_console_hooks.exec.block_buttons) k3_console_hooks.exec.block_buttons();
    // The program starts between two frames: its first slice updates the
    // buttons, whatever its frame loop.
    k3_buttons_at(K3_AT_PROGRAM_START, 1);
    run.buttons_read = 0;
    // Per-run state is cleared only when the pending action is a run.
    if (run.pending_action == K3_ACTION_RUN) reset_runtime_state();
    // Commands run with cart_running 0, so their runtime errors show no line, tab or traceback.
    run.cart_running = is_command ? 0 : 1;
    run.run_mode = K3_RUN_RUNNING;
    return;
  }
  pstate.draw.ds.pen = 6;
  const char *message = lua_type(L0, -1) == LUA_TSTRING ? lua_tostring(L0, -1) : "";
  // The message is copied before the pop, because the text returned by lua_tostring is only kept
  // while its value stays on the stack.
  std::string kept = message ? message : "";
  lua_pop(L0, 1);
  report_syntax_error(kept.c_str(), code, is_command);
  // Marks the program as ended, since nothing compiled runs.
  k3_exec_shell.program_ended = 1;
}

void merge_code_from_tabs() {
  ccart *cart = working_cart();
  if (!cart || !cart->code) return;
  // last is the highest tab holding text, raised to tab_count (capped at the last tab), so empty
  // tabs inside the count keep their separators. E.g. tab_count 3 with text only in tabs 0 and 1
  // joins tabs 0 to 3 with three separators.
  int last = 0;
  for (int i = 0; i < KUVO3_CODE_TABS; i++) {
    if (tab_chars(i)[0]) last = i;
  }
  if (pstate.tabs.tab_count > last)
    last = pstate.tabs.tab_count < KUVO3_CODE_TABS ? pstate.tabs.tab_count : KUVO3_CODE_TABS - 1;
  std::string code = tab_chars(0);
  for (int i = 1; i <= last; i++) {
    code += K3_TAB_SEPARATOR;
    code += tab_chars(i);
  }
  // Text past CCART_CODE_SIZE - 1 bytes is cut so the terminator fits.
  size_t n = code.size() < CCART_CODE_SIZE - 1 ? code.size() : CCART_CODE_SIZE - 1;
  std::memcpy(cart->code, code.data(), n);
  cart->code[n] = 0;
}

void split_code_to_tabs() {
  ccart *cart = working_cart();
  // Every tab is emptied first, so tabs past the last separator end up empty even with no cart.
  for (int i = 0; i < KUVO3_CODE_TABS; i++) {
    ctext *t = tab_text(i);
    if (t && t->text) t->text[0] = 0;
  }
  if (!cart || !cart->code) return;
  const char *p = cart->code;
  size_t sep = std::strlen(K3_TAB_SEPARATOR);
  for (int i = 0; i < KUVO3_CODE_TABS; i++) {
    // The last tab takes everything that remains, separators included; each tab is cut to its
    // capacity.
    const char *next = i < KUVO3_CODE_TABS - 1 ? std::strstr(p, K3_TAB_SEPARATOR) : nullptr;
    size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
    ctext *t = tab_text(i);
    if (t && t->text) {
      size_t room = t->capacity > 0 ? static_cast<size_t>(t->capacity) : 0;
      if (n > room) n = room;
      std::memcpy(t->text, p, n);
      t->text[n] = 0;
    }
    if (!next) break;
    p = next + sep;
  }
}

int find_tab_line(int chunk_line, int *tab) {
  int a = chunk_line - 2;
  int found = -1;
  for (int i = 0; i < KUVO3_CODE_TABS; i++) {
    int lines = count_newlines(flattened(tab_chars(i)));
    if (lines + 2 >= a) {
      found = i;
      break;
    }
    a -= lines + 2;
  }
  if (found < 0) {
    if (tab) *tab = 0;
    return 0;
  }
  if (tab) *tab = found;
  int r = a;
  int count = last_included_files();
  // A line inside an include's range prints the file's name and its line within the file, and
  // returns a position from the include's start. Each include that ends before the line takes its
  // own lines out of r.
  for (int j = 0; j < count; j++) {
    int start = included_start(j), end = included_end(j);
    if (start < a && a <= end) {
      const include_entry *e = included_name(j);
      char text[320];
      std::snprintf(text, sizeof text, "%s line %d\n", e ? e->name : "", a - start);
      kuvo_print_col(text, 9);
      return start + 1 + (r - a);
    }
    if (end < a) r = r + start - end + 1;
  }
  return r;
}

// Lines are numbered from 1; a number below 1 or past the last line gives "<eof>".
const char *get_nth_line_ex(const char *code, int n, int flatten) {
  if (!code) {
    nth_line.clear();
    return nth_line.c_str();
  }
  std::string flat;
  const char *text = code;
  if (flatten) {
    flat = flattened(code);
    text = flat.c_str();
  }
  const char *p = text;
  for (int i = 1; i < n; i++) {
    p = std::strchr(p, '\n');
    if (!p) {
      nth_line = "<eof>";
      return nth_line.c_str();
    }
    p++;
  }
  if (n < 1) {
    nth_line = "<eof>";
    return nth_line.c_str();
  }
  const char *e = std::strchr(p, '\n');
  nth_line.assign(p, e ? static_cast<size_t>(e - p) : std::strlen(p));
  return nth_line.c_str();
}

const char *get_nth_line(const char *code, int n) { return get_nth_line_ex(code, n, 1); }
const char *get_nth_line_raw(const char *code, int n) { return get_nth_line_ex(code, n, 0); }

void extract_syntax_error(const char *message, int long_form, const char *error_line) {
  if (!message) message = "";
  // The console's end marker means nothing to the cart's author: it stands
  // for the end of their code.
  std::string named(message);
  // Every occurrence of the marker is replaced.
  for (size_t at; (at = named.find("'_end_of_program'")) != std::string::npos;)
    named.replace(at, std::strlen("'_end_of_program'"), "end of code");
  message = named.c_str();
  // An unclosed block prints the block's name and, when the message gives them, its line and tab;
  // without a tab the tab shows 0.
  if (const char *close = std::strstr(message, "to close '")) {
    close += std::strlen("to close '");
    const char *q = std::strchr(close, '\'');
    std::string what(close, q ? static_cast<size_t>(q - close) : std::strlen(close));
    if (what.size() > 255) what.resize(255);
    int line = 0, tab = 0;
    if (const char *at = std::strstr(close, "at line ")) {
      if (std::sscanf(at + 8, "%d (tab %d)", &line, &tab) < 2) tab = 0;
    }
    char text[512];
    if (long_form) {
      std::snprintf(text, sizeof text, "unclosed %s at line %d (tab %d)\n", what.c_str(), line, tab);
    } else {
      std::snprintf(text, sizeof text, "unclosed %s", what.c_str());
    }
    kuvo_print_col(text, 6);
    return;
  }
  // Otherwise the text after the last colon and its blank is shown, at most 1023 characters.
  const char *shown = message;
  if (const char *colon = std::strrchr(message, ':')) {
    shown = colon + 1;
    if (*shown) shown++;  // the blank after the colon
  }
  std::string text(shown, std::min<size_t>(std::strlen(shown), 1023));
  // An unexpected 'end' on a source line with no "end" in it becomes "unexpected end of line".
  if (error_line && text == "unexpected symbol near 'end'" && !std::strstr(error_line, "end"))
    text = "unexpected end of line";
  kuvo_print_col(text.c_str(), 6);
}

void extract_runtime_error(const char *message) {
  if (!message) message = "";
  // A message with the header's text carries the program chunk's position prefix; other messages
  // are printed whole, except "not enough memory", which prints nothing.
  const char *header = std::strstr(message, "-- kuvo-3 header");
  if (header) {
    if (std::strstr(message, "assertion failed")) {
      kuvo_print_col("assertion failed", 6);
      if (pstate.text.assert_message[0]) kuvo_print_col(pstate.text.assert_message, 7);
    } else if (!pstate.text.assert_message[0]) {
      // error() with a text: show the text without the position prefix,
      // which names the whole program and a chunk line.
      const char *text = header;
      if (const char *end = std::strstr(header, "\"]:")) {
        text = end + 3;
        while (*text >= '0' && *text <= '9') text++;
        if (*text == ':') text++;
        if (*text == ' ') text++;
      }
      kuvo_print_col(text, 6);
    }
    return;
  }
  if (std::strcmp(message, "not enough memory") != 0) kuvo_print_col(message, 6);
}

void print_traceback(lua_State *L, bool own_trace) {
  if (!L) return;
  int top = lua_gettop(L);
  // A cart may replace the global __trace: its trace() calls run that, but
  // the report after a stop runs none of the cart's code.
  if (own_trace) lua_getglobal(L, "__trace");
  else lua_pushcfunction(L, db_traceback);
  if (lua_pcall(L, 0, 1, 0) != LUA_OK || lua_type(L, -1) != LUA_TSTRING) {
    lua_settop(L, top);
    return;
  }
  std::string trace = lua_tostring(L, -1);
  lua_settop(L, top);
  size_t pos = 0;
  // Only the trace's first 10 lines are examined; the number after a line's first colon is taken
  // as its chunk line.
  for (int n = 0; n < 10 && pos < trace.size(); n++) {
    size_t nl = trace.find('\n', pos);
    std::string line = trace.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? trace.size() : nl + 1;
    if (line.size() > 511) line.resize(511);
    if (line.find("stack traceback") != std::string::npos || line.find("'_mainloop") != std::string::npos) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    int number = std::atoi(line.c_str() + colon + 1);
    // Only places in the cart's own code: not the prelude's functions nor the
    // main loop the console appends.
    if (!in_cart_code(number)) continue;
    int tab = 0;
    char text[640];
    size_t fn = line.find("in function '");
    if (fn != std::string::npos) {
      size_t name_start = fn + std::strlen("in function '");
      size_t quote = line.find('\'', name_start);
      if (quote == std::string::npos) continue;
      std::string name = line.substr(name_start, quote - name_start);
      int mapped = find_tab_line(number, &tab);
      std::snprintf(text, sizeof text, "in %s line %d (tab %d)", name.c_str(), mapped, tab);
      kuvo_print_col(text, 13);
    } else if (line.find("in main chunk") != std::string::npos) {
      int mapped = find_tab_line(number, &tab);
      if (mapped < 0) continue;
      std::snprintf(text, sizeof text, "at line %d (tab %d)", mapped, tab);
      kuvo_print_col(text, 13);
    }
  }
}

namespace {

// Whether the error's text, after its position prefix, is the kept assert
// message (kept cut to its first 254 characters).
bool error_is_the_assert(const char *message) {
  const char *kept = pstate.text.assert_message;
  // An empty kept message counts as a match, so the caller clears nothing. A kept message of 254
  // characters matches any error that starts with it, because it was cut.
  if (!kept[0]) return true;
  const char *text = message;
  if (const char *end = std::strstr(message, "\"]:")) {
    text = end + 3;
    while (*text >= '0' && *text <= '9') text++;
    if (*text == ':') text++;
    if (*text == ' ') text++;
  }
  size_t n = std::strlen(kept);
  return std::strncmp(text, kept, n) == 0 && (text[n] == 0 || n >= 254);
}

}  // namespace

void k3_report_runtime_error() {
  if (!L0) return;
  // With a cart running, the tab line and its source are printed when the error's line lies in the
  // cart's code; otherwise only "runtime error" is printed.
  if (pstate.run.cart_running) {
    int chunk_line = kuvo3_runtime_line;
    if (in_cart_code(chunk_line)) {
      int tab = 0;
      int line = find_tab_line(chunk_line, &tab);
      kuvo_print_2_col("runtime error line %d tab %d", line, tab, 14);
      kuvo_print_col(get_nth_line_ex(working_code(), chunk_line - 2, 1), 7);
    }
  } else {
    kuvo_print_col("runtime error", 14);
  }
  // A value that is not text (error(nil), error({})) reports no message.
  int t = lua_type(L0, -1);
  std::string message = t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L0, -1) : "";
  // A message kept from an earlier assert that a coresume caught belongs to
  // that error, not to this one.
  if (!error_is_the_assert(message.c_str())) pstate.text.assert_message[0] = 0;
  extract_runtime_error(message.c_str());
  if (pstate.text.assert_message[0]) kuvo_print_col(pstate.text.assert_message, 6);
  // Reported: a later error must not show it again.
  pstate.text.assert_message[0] = 0;
  // After a refused allocation the flag is cleared and no traceback is printed.
  if (pstate.lang_memory.alloc_failed) {
    pstate.lang_memory.alloc_failed = 0;
  } else if (pstate.run.cart_running) {
    print_traceback(L0);
  }
}

void kuvo3_assert_message(const char *text) {
  char *kept = pstate.text.assert_message;
  if (!text) {
    kept[0] = 0;
    return;
  }
  // At most 254 characters are kept; a null text clears the kept message.
  size_t n = std::strlen(text);
  if (n > 254) n = 254;
  std::memcpy(kept, text, n);
  kept[n] = 0;
}

const char *get_lid_from_filename(const char *name) {
  char copy[1024];
  std::snprintf(copy, sizeof copy, "%s", name ? name : "");
  lid_buffer[0] = 0;
  // The id is the run of lowercase letters, digits, '-' and '_' just before the first ".k3". E.g.
  // "carts/my_game-2.k3" gives "my_game-2"; a name without ".k3", or one that starts with it,
  // gives an empty text.
  char *ext = std::strstr(copy, ".k3");
  if (!ext || ext == copy) return lid_buffer;
  char *start = ext;
  while (start > copy) {
    unsigned char c = static_cast<unsigned char>(start[-1]);
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
    if (!ok) break;
    start--;
  }
  size_t n = static_cast<size_t>(ext - start);
  std::memcpy(lid_buffer, start, n);
  lid_buffer[n] = 0;
  return lid_buffer;
}

// Each of these returns its argument unchanged and does nothing else.
int set_view(int v) { return v; }
int move_keyboard_cursor(int v) { return v; }
int draw_code_tab_preview(int v) { return v; }
int invalidate_capacity_cache(int v) { return v; }
int set_code_tab(int v) { return v; }
int calculate_dormant_tokens(int v) { return v; }
int invalidate_ctext_colors(int v) { return v; }
int draw_help_tip(int v) { return v; }

void navigate_to_error_line(int line, int tab) {
  // A tab outside the range, or one without text, is ignored. The cursor goes to the line's
  // position and the selection collapses onto it.
  if (tab < 0 || tab >= KUVO3_CODE_TABS) return;
  ctext *t = tab_text(tab);
  if (!t || !t->text) return;
  t->cursor = ctext_get_pos_for_line_number(t->text, line);
  t->sel_start = t->sel_end = t->cursor;
}
