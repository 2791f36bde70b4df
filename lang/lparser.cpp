// Parser: single-pass recursive descent that drives the code generator.
#include "lang/lparser.h"

#include <climits>
#include <cstring>

#include "lang/lcode.h"
#include "lang/lconsole.h"
#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/llex.h"
#include "lang/lmem.h"
#include "lang/lobject.h"
#include "lang/lopcodes.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"

// Line of the statement being compiled, read by the console after a failed
// compile; kept between compiles.
int32_t kuvo3_last_line_number = -1;

// Active local variables of one function.
#define MAXVARS 200

#define hasmultret(k) ((k) == VCALL || (k) == VVARARG)

struct BlockCnt {
  BlockCnt *previous;
  short firstlabel;  // first label of this block
  short firstgoto;   // first pending goto of this block
  lu_byte nactvar;   // active locals outside the block
  lu_byte upval;     // some local of the block is an upvalue
  lu_byte isloop;
};

namespace {

void statement(lua_lexstate *ls);
void expr(lua_lexstate *ls, expdesc *v);

// Where a line of the compiled text sits in the console's code tabs.
struct TabLine {
  int line;
  int tab;
};

// Turns a line of the whole compiled text into the line within its console tab plus the tab
// number; kuvo3_core_find_tab_line returns the line and writes the tab through the pointer, which
// starts at 0.
TabLine tab_line(int chunk_line) {
  TabLine r;
  r.tab = 0;
  r.line = kuvo3_core_find_tab_line(chunk_line, &r.tab);
  return r;
}

// The current token was read ahead while the closed function was still
// being compiled, so its string was anchored in that function's constant
// cache. It is anchored again in the enclosing function; a long string is
// not interned, so the token must take the string that is anchored there.
void anchor_token(lua_lexstate *ls) {
  // Only name and string tokens carry a TString in seminfo; every other token is left untouched.
  if (ls->t.token == TK_NAME || ls->t.token == TK_STRING) {
    TString *ts = ls->t.seminfo.ts;
    ls->t.seminfo.ts = luaX_newstring(ls, getstr(ts), ts->len);
  }
}

// An error that names no token.
[[noreturn]] void semerror(lua_lexstate *ls, const char *msg) {
  ls->t.token = 0;
  luaX_syntaxerror(ls, msg);
}

[[noreturn]] void error_expected(lua_lexstate *ls, int token) {
  luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected", luaX_token2str(ls, token)));
}

// A linedefined of 0 is reported as the main function; any other value is translated to a tab and
// line. Every message is pushed as a string on the Lua stack, and luaX_syntaxerror does not
// return.
[[noreturn]] void errorlimit(lua_funcstate *fs, int limit, const char *what) {
  lua_State *L = fs->ls->L;
  int line = fs->f->linedefined;
  const char *where;
  if (line == 0) {
    where = "main function";
  } else {
    TabLine tl = tab_line(line);
    where = luaO_pushfstring(L, "function at line %d (tab %d)", kuvo3_whole(tl.line), kuvo3_whole(tl.tab));
  }
  const char *msg = luaO_pushfstring(L, "too many %s (limit is %d) in %s", what, kuvo3_whole(limit), where);
  luaX_syntaxerror(fs->ls, msg);
}

// Only values strictly above the limit fail. With a limit of 200, v = 200 passes and v = 201
// raises.
void checklimit(lua_funcstate *fs, int v, int l, const char *what) {
  if (v > l) errorlimit(fs, l, what);
}

// Consumes the current token only when it matches, so callers can probe for optional separators
// such as ',' or ';'.
bool testnext(lua_lexstate *ls, int c) {
  if (ls->t.token != c) return false;
  luaX_next(ls);
  return true;
}

void check(lua_lexstate *ls, int c) {
  if (ls->t.token != c) error_expected(ls, c);
}

void checknext(lua_lexstate *ls, int c) {
  check(ls, c);
  luaX_next(ls);
}

void check_condition(lua_lexstate *ls, bool c, const char *msg) {
  if (!c) luaX_syntaxerror(ls, msg);
}

// If the opening token is on the current line, the short "expected" message is enough. Otherwise
// the message also names the opener and where it sits, e.g. a missing ')' for a '(' on an earlier
// line reports that line translated to its tab.
void check_match(lua_lexstate *ls, int what, int who, int where) {
  if (testnext(ls, what)) return;
  if (where == ls->linenumber) error_expected(ls, what);
  TabLine tl = tab_line(where);
  luaX_syntaxerror(ls,
                   luaO_pushfstring(ls->L, "%s expected (to close %s at line %d (tab %d))", luaX_token2str(ls, what),
                                    luaX_token2str(ls, who), kuvo3_whole(tl.line), kuvo3_whole(tl.tab)));
}

// Requires a name token, returns its string and moves past it.
TString *str_checkname(lua_lexstate *ls) {
  check(ls, TK_NAME);
  TString *ts = ls->t.seminfo.ts;
  luaX_next(ls);
  return ts;
}

// Both jump lists start empty. The meaning of info depends on the kind: a constant index for VK, a
// register or local index for VLOCAL, an instruction pc for VRELOCABLE and VCALL.
void init_exp(expdesc *e, expkind k, int i) {
  e->f = e->t = NO_JUMP;
  e->k = k;
  e->u.info = i;
}

void codestring(lua_lexstate *ls, expdesc *e, TString *s) { init_exp(e, VK, luaK_stringK(ls->fs, s)); }

void checkname(lua_lexstate *ls, expdesc *e) { codestring(ls, e, str_checkname(ls)); }

// Appends a debug record to f->locvars and returns its index, which the Vardesc stores as idx.
// Slots added by growth are nulled so each slot holds a name or null, and the barrier keeps the
// collector aware that the proto now references the string.
int registerlocalvar(lua_lexstate *ls, TString *varname) {
  lua_funcstate *fs = ls->fs;
  Proto *f = fs->f;
  int oldsize = f->sizelocvars;
  luaM_growvector(ls->L, f->locvars, fs->nlocvars, f->sizelocvars, LocVar, SHRT_MAX, "local variables");
  while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = nullptr;
  f->locvars[fs->nlocvars].varname = varname;
  luaC_objbarrier(ls->L, f, varname);
  return fs->nlocvars++;
}

// Declares a local without making it visible; adjustlocalvars activates it later. The limit counts
// every declared entry of this function (actvar.n + 1 - firstlocal), so pending names count too.
void new_localvar(lua_lexstate *ls, TString *name) {
  lua_funcstate *fs = ls->fs;
  Dyndata *dyd = ls->dyd;
  int reg = registerlocalvar(ls, name);
  checklimit(fs, dyd->actvar.n + 1 - fs->firstlocal, MAXVARS, "local variables");
  luaM_growvector(ls->L, dyd->actvar.arr, dyd->actvar.n + 1, dyd->actvar.size, Vardesc, MAX_INT, "local variables");
  dyd->actvar.arr[dyd->actvar.n++].idx = static_cast<short>(reg);
}

void new_localvarliteral(lua_lexstate *ls, const char *name) {
  new_localvar(ls, luaX_newstring(ls, name, std::strlen(name)));
}

// i is relative to this function; firstlocal offsets into the actvar array that nested functions
// share, and idx then selects the debug record.
LocVar *getlocvar(lua_funcstate *fs, int i) {
  int idx = fs->ls->dyd->actvar.arr[fs->firstlocal + i].idx;
  return &fs->f->locvars[idx];
}

// The last nvars declared entries become active, and their scope starts at the current pc, after
// the code that set their values. Example: nactvar 2, nvars 3 gives nactvar 5 and startpc set on
// entries 2, 3 and 4.
void adjustlocalvars(lua_lexstate *ls, int nvars) {
  lua_funcstate *fs = ls->fs;
  fs->nactvar = cast_byte(fs->nactvar + nvars);
  for (; nvars; nvars--) getlocvar(fs, fs->nactvar - nvars)->startpc = fs->pc;
}

// Drops the entries above tolevel from the shared actvar array and ends each one's debug scope at
// the current pc.
void removevars(lua_funcstate *fs, int tolevel) {
  fs->ls->dyd->actvar.n -= (fs->nactvar - tolevel);
  while (fs->nactvar > tolevel) getlocvar(fs, --fs->nactvar)->endpc = fs->pc;
}

// Linear search by name. A name gets at most one upvalue per function because singlevaraux
// searches here before calling newupvalue.
int searchupvalue(lua_funcstate *fs, TString *name) {
  Upvaldesc *up = fs->f->upvalues;
  for (int i = 0; i < fs->nups; i++)
    if (luaS_eqstr(up[i].name, name)) return i;
  return -1;
}

// instack is true when the captured variable is a local of the enclosing function, and idx is then
// its register; otherwise idx is an upvalue index of the enclosing function. The return value is
// the new upvalue's index.
int newupvalue(lua_funcstate *fs, TString *name, expdesc *v) {
  Proto *f = fs->f;
  int oldsize = f->sizeupvalues;
  checklimit(fs, fs->nups + 1, MAXUPVAL, "upvalues");
  luaM_growvector(fs->ls->L, f->upvalues, fs->nups, f->sizeupvalues, Upvaldesc, MAXUPVAL, "upvalues");
  while (oldsize < f->sizeupvalues) f->upvalues[oldsize++].name = nullptr;
  f->upvalues[fs->nups].instack = (v->k == VLOCAL);
  f->upvalues[fs->nups].idx = cast_byte(v->u.info);
  f->upvalues[fs->nups].name = name;
  luaC_objbarrier(fs->ls->L, f, name);
  return fs->nups++;
}

// Searches from the innermost local outward, so a later declaration shadows an earlier one with
// the same name.
int searchvar(lua_funcstate *fs, TString *n) {
  for (int i = static_cast<int>(fs->nactvar) - 1; i >= 0; i--)
    if (luaS_eqstr(n, getlocvar(fs, i)->varname)) return i;
  return -1;
}

// Marks the block where the local at 'level' lives as holding an upvalue.
void markupval(lua_funcstate *fs, int level) {
  BlockCnt *bl = fs->bl;
  while (bl->nactvar > level) bl = bl->previous;
  bl->upval = 1;
}

// base is 1 only in the function where the name is used. A local found in an enclosing function
// (base 0) is captured, so its block is marked. A nullptr chain end yields VVOID, meaning global.
// On the way back each intermediate function gets its own upvalue. Example: a name local to f1 and
// used in f3 inside f2 makes f2 capture f1's register and f3 capture f2's upvalue.
int singlevaraux(lua_funcstate *fs, TString *n, expdesc *var, int base) {
  if (fs == nullptr) return VVOID;  // global
  int v = searchvar(fs, n);
  if (v >= 0) {
    init_exp(var, VLOCAL, v);
    if (!base) markupval(fs, v);
    return VLOCAL;
  }
  int idx = searchupvalue(fs, n);
  if (idx < 0) {
    if (singlevaraux(fs->prev, n, var, 0) == VVOID) return VVOID;
    idx = newupvalue(fs, n, var);
  }
  init_exp(var, VUPVAL, idx);
  return VUPVAL;
}

// A global name becomes an index of the environment variable named by ls->envn, keyed by the name
// as a string constant. mainfunc creates that name as an upvalue, so the second lookup finds it.
void singlevar(lua_lexstate *ls, expdesc *var) {
  TString *varname = str_checkname(ls);
  lua_funcstate *fs = ls->fs;
  if (singlevaraux(fs, varname, var, 1) == VVOID) {  // a global: _ENV[name]
    expdesc key;
    singlevaraux(fs, ls->envn, var, 1);
    codestring(ls, &key, varname);
    luaK_indexed(fs, var, &key);
  }
}

// Fits nexps values to nvars targets. With a call last and 3 targets for 1 expression, extra = 2,
// plus 1 for the call gives 3 results and 2 more registers. With 1 target for 3 expressions ending
// in a call, extra = -1, which is clamped to 0 results. With a plain value, 3 targets for 1
// expression load nil into 2 new registers.
void adjust_assign(lua_lexstate *ls, int nvars, int nexps, expdesc *e) {
  lua_funcstate *fs = ls->fs;
  int extra = nvars - nexps;
  if (hasmultret(e->k)) {
    extra++;  // the call itself counts
    if (extra < 0) extra = 0;
    luaK_setreturns(fs, e, extra);
    if (extra > 1) luaK_reserveregs(fs, extra - 1);
  } else {
    if (e->k != VVOID) luaK_exp2nextreg(fs, e);
    if (extra > 0) {
      int reg = fs->freereg;
      luaK_reserveregs(fs, extra);
      luaK_nil(fs, reg, extra);
    }
  }
}

// Counts parser nesting in L->nCcalls, so deeply nested source raises "C levels" instead of
// recursing without bound; each call must be paired with leavelevel.
void enterlevel(lua_lexstate *ls) {
  lua_State *L = ls->L;
  ++L->nCcalls;
  checklimit(ls->fs, L->nCcalls, LUAI_MAXCCALLS, "C levels");
}

void leavelevel(lua_lexstate *ls) { ls->L->nCcalls--; }

// A label that sees more locals than the goto means the jump would enter a local's scope, which is
// an error. Otherwise the goto's jump is patched to the label's pc and entry g is removed by
// shifting the later entries down, keeping their order.
void closegoto(lua_lexstate *ls, int g, Labeldesc *label) {
  lua_funcstate *fs = ls->fs;
  Labellist *gl = &ls->dyd->gt;
  Labeldesc *gt = &gl->arr[g];
  if (gt->nactvar < label->nactvar) {
    TString *vname = getlocvar(fs, gt->nactvar)->varname;
    TabLine tl = tab_line(gt->line);
    const char *msg = luaO_pushfstring(ls->L, "<goto %s> at line %d (tab %d) jumps into the scope of local '%s'",
                                       getstr(gt->name), kuvo3_whole(tl.line), kuvo3_whole(tl.tab), getstr(vname));
    semerror(ls, msg);
  }
  luaK_patchlist(fs, gt->pc, label->pc);
  for (int i = g; i < gl->n - 1; i++) gl->arr[i] = gl->arr[i + 1];
  gl->n--;
}

// Resolves pending goto g against the labels visible in the current block.
bool findlabel(lua_lexstate *ls, int g) {
  BlockCnt *bl = ls->fs->bl;
  Dyndata *dyd = ls->dyd;
  Labeldesc *gt = &dyd->gt.arr[g];
  for (int i = bl->firstlabel; i < dyd->label.n; i++) {
    Labeldesc *lb = &dyd->label.arr[i];
    if (luaS_eqstr(lb->name, gt->name)) {
      if (gt->nactvar > lb->nactvar && (bl->upval || dyd->label.n > bl->firstlabel))
        luaK_patchclose(ls->fs, gt->pc, lb->nactvar);
      closegoto(ls, g, lb);
      return true;
    }
  }
  return false;
}

// Records the active local count at the moment of creation; gotos and labels compare these counts
// to check scope. Returns the new entry's index.
int newlabelentry(lua_lexstate *ls, Labellist *l, TString *name, int line, int pc) {
  int n = l->n;
  luaM_growvector(ls->L, l->arr, n, l->size, Labeldesc, SHRT_MAX, "labels/gotos");
  l->arr[n].name = name;
  l->arr[n].line = line;
  l->arr[n].nactvar = ls->fs->nactvar;
  l->arr[n].pc = pc;
  l->n = n + 1;
  return n;
}

// Resolves the block's pending gotos that a new label matches.
void findgotos(lua_lexstate *ls, Labeldesc *lb) {
  Labellist *gl = &ls->dyd->gt;
  int i = ls->fs->bl->firstgoto;
  while (i < gl->n) {
    if (luaS_eqstr(gl->arr[i].name, lb->name)) closegoto(ls, i, lb);
    else i++;
  }
}

// Moves a closing block's pending gotos out to the enclosing block.
void movegotosout(lua_funcstate *fs, BlockCnt *bl) {
  int i = bl->firstgoto;
  Labellist *gl = &fs->ls->dyd->gt;
  while (i < gl->n) {
    Labeldesc *gt = &gl->arr[i];
    if (gt->nactvar > bl->nactvar) {
      if (bl->upval) luaK_patchclose(fs, gt->pc, bl->nactvar);
      gt->nactvar = bl->nactvar;
    }
    if (!findlabel(fs->ls, i)) i++;
  }
}

// Pushes bl onto the block chain and records the current list sizes, so leaving the block can tell
// its own labels and gotos from older ones.
void enterblock(lua_funcstate *fs, BlockCnt *bl, lu_byte isloop) {
  bl->isloop = isloop;
  bl->nactvar = fs->nactvar;
  bl->firstlabel = static_cast<short>(fs->ls->dyd->label.n);
  bl->firstgoto = static_cast<short>(fs->ls->dyd->gt.n);
  bl->upval = 0;
  bl->previous = fs->bl;
  fs->bl = bl;
}

// The implicit label "break" at the end of a loop.
void breaklabel(lua_lexstate *ls) {
  TString *n = luaS_new(ls->L, "break");
  int l = newlabelentry(ls, &ls->dyd->label, n, 0, ls->fs->pc);
  findgotos(ls, &ls->dyd->label.arr[l]);
}

// A reserved name can only come from 'break', so the message says the break is not inside a loop.
[[noreturn]] void undefgoto(lua_lexstate *ls, Labeldesc *gt) {
  TabLine tl = tab_line(gt->line);
  const char *msg;
  if (isreserved(gt->name))
    msg = luaO_pushfstring(ls->L, "<%s> at line %d not inside a loop", getstr(gt->name), kuvo3_whole(tl.line));
  else
    msg = luaO_pushfstring(ls->L, "no visible label '%s' for <goto> at line %d (tab %d)", getstr(gt->name),
                           kuvo3_whole(tl.line), kuvo3_whole(tl.tab));
  semerror(ls, msg);
}

// Order matters: the break label is added while bl is still current so it sees the loop's gotos;
// the labels of the block are then cut off so they are invisible outside, and freereg drops to the
// remaining locals. For a function's outermost block, any goto still pending has no label, and the
// first one is reported.
void leaveblock(lua_funcstate *fs) {
  BlockCnt *bl = fs->bl;
  lua_lexstate *ls = fs->ls;
  if (bl->previous && bl->upval) {  // a jump to here that closes the upvalues
    int j = luaK_jump(fs);
    luaK_patchclose(fs, j, bl->nactvar);
    luaK_patchtohere(fs, j);
  }
  if (bl->isloop) breaklabel(ls);
  fs->bl = bl->previous;
  removevars(fs, bl->nactvar);
  fs->freereg = fs->nactvar;
  ls->dyd->label.n = bl->firstlabel;
  if (bl->previous) movegotosout(fs, bl);
  else if (bl->firstgoto < ls->dyd->gt.n) undefgoto(ls, &ls->dyd->gt.arr[bl->firstgoto]);
}

// Grows f->p only when full and nulls the new slots. The limit is MAXARG_Bx because codeclosure
// puts the proto index in the Bx field of OP_CLOSURE.
Proto *addprototype(lua_lexstate *ls) {
  lua_State *L = ls->L;
  lua_funcstate *fs = ls->fs;
  Proto *f = fs->f;
  if (fs->np >= f->sizep) {
    int oldsize = f->sizep;
    luaM_growvector(L, f->p, fs->np, f->sizep, Proto *, MAXARG_Bx, "functions");
    while (oldsize < f->sizep) f->p[oldsize++] = nullptr;
  }
  Proto *clp = luaF_newproto(L);
  f->p[fs->np++] = clp;
  luaC_objbarrier(L, f, clp);
  return clp;
}

// Runs while ls->fs is still the new function, so the code goes to its enclosing function (prev);
// np - 1 is the proto that addprototype just added. body therefore calls this before close_func.
void codeclosure(lua_lexstate *ls, expdesc *v) {
  lua_funcstate *fs = ls->fs->prev;
  init_exp(v, VRELOCABLE, luaK_codeABx(fs, OP_CLOSURE, 0, fs->np - 1));
  luaK_exp2nextreg(fs, v);
}

// Makes fs the current function, with prev linking to the enclosing one. firstlocal starts at the
// current actvar.n, so this function's locals follow the enclosing function's in the shared array.
// The constant cache table is pushed on the stack and close_func pops it.
void open_func(lua_lexstate *ls, lua_funcstate *fs, BlockCnt *bl) {
  lua_State *L = ls->L;
  fs->prev = ls->fs;
  fs->ls = ls;
  ls->fs = fs;
  fs->pc = 0;
  fs->lasttarget = 0;
  fs->jpc = NO_JUMP;
  fs->freereg = 0;
  fs->nk = 0;
  fs->np = 0;
  fs->nups = 0;
  fs->nlocvars = 0;
  fs->nactvar = 0;
  fs->firstlocal = ls->dyd->actvar.n;
  fs->bl = nullptr;
  Proto *f = fs->f;
  f->source = ls->source;
  luaC_objbarrier(L, f, ls->source);
  f->maxstacksize = 2;  // registers 0 and 1 are always valid
  fs->h = luaH_new(L);
  sethvalue2s(L, L->top, fs->h);  // anchors the constant cache
  incr_top(L);
  enterblock(fs, bl, 0);
}

// The final return is emitted before the outermost block is left, and leaving it may still raise
// an undefined goto. Each proto array is then shrunk to the used size, the enclosing function
// becomes current again, and the cache pushed by open_func is popped.
void close_func(lua_lexstate *ls) {
  lua_State *L = ls->L;
  lua_funcstate *fs = ls->fs;
  Proto *f = fs->f;
  luaK_ret(fs, 0, 0);
  leaveblock(fs);
  luaM_reallocvector(L, f->code, f->sizecode, fs->pc, Instruction);
  f->sizecode = fs->pc;
  luaM_reallocvector(L, f->lineinfo, f->sizelineinfo, fs->pc, int);
  f->sizelineinfo = fs->pc;
  luaM_reallocvector(L, f->k, f->sizek, fs->nk, TValue);
  f->sizek = fs->nk;
  luaM_reallocvector(L, f->p, f->sizep, fs->np, Proto *);
  f->sizep = fs->np;
  luaM_reallocvector(L, f->locvars, f->sizelocvars, fs->nlocvars, LocVar);
  f->sizelocvars = fs->nlocvars;
  luaM_reallocvector(L, f->upvalues, f->sizeupvalues, fs->nups, Upvaldesc);
  f->sizeupvalues = fs->nups;
  ls->fs = fs->prev;
  anchor_token(ls);  // the last token was anchored in the closed function
  L->top--;          // the constant cache
  luaC_checkGC(L);
}

// Tokens that end a statement list. 'until' counts only when withuntil is set, which is what
// repeat bodies need.
bool block_follow(lua_lexstate *ls, bool withuntil) {
  switch (ls->t.token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_EOS: return true;
    case TK_UNTIL: return withuntil;
    default: return false;
  }
}

// After a 'return' the loop stops whatever follows, so any further statement is left to the
// enclosing check_match to report.
void statlist(lua_lexstate *ls) {
  while (!block_follow(ls, true)) {
    if (ls->t.token == TK_RETURN) {
      statement(ls);
      return;  // 'return' ends the list
    }
    statement(ls);
  }
}

// The object is first put in a register or kept as an upvalue so luaK_indexed can refer to it; the
// name after '.' or ':' becomes a string-constant key.
void fieldsel(lua_lexstate *ls, expdesc *v) {
  lua_funcstate *fs = ls->fs;
  expdesc key;
  luaK_exp2anyregup(fs, v);
  luaX_next(ls);  // '.' or ':'
  checkname(ls, &key);
  luaK_indexed(fs, v, &key);
}

// exp2val turns the bracketed key into a value while leaving constants unplaced, so they can still
// be used as RK operands.
void yindex(lua_lexstate *ls, expdesc *v) {
  luaX_next(ls);  // '['
  expr(ls, v);
  luaK_exp2val(ls->fs, v);
  checknext(ls, ']');
}

// Array items are held in consecutive registers and stored in groups by SETLIST. na is the total
// count used as the size hint, tostore is the count still waiting in registers, and v is the
// latest item, not yet placed.
struct ConsControl {
  expdesc v;    // last list item read
  expdesc *t;   // the table
  int nh;       // record items
  int na;       // array items
  int tostore;  // array items pending
};

// The register level is saved and restored, so the key and value temporaries are released after
// SETTABLE. The key is turned into an RK operand before the value is parsed, so a key held in a
// register sits below the value's.
void recfield(lua_lexstate *ls, ConsControl *cc) {
  lua_funcstate *fs = ls->fs;
  int reg = ls->fs->freereg;
  expdesc key, val;
  if (ls->t.token == TK_NAME) {
    checklimit(fs, cc->nh, MAX_INT, "items in a constructor");
    checkname(ls, &key);
  } else {
    yindex(ls, &key);
  }
  cc->nh++;
  checknext(ls, '=');
  int rkkey = luaK_exp2RK(fs, &key);
  expr(ls, &val);
  luaK_codeABC(fs, OP_SETTABLE, cc->t->u.info, rkkey, luaK_exp2RK(fs, &val));
  fs->freereg = cast_byte(reg);
}

// Called before each new field. The previous item is placed in the next register only now that it
// is known not to be the last, since a last call or '...' keeps all its results. When
// LFIELDS_PER_FLUSH items are waiting, they are stored and their registers reused.
void closelistfield(lua_funcstate *fs, ConsControl *cc) {
  if (cc->v.k == VVOID) return;
  luaK_exp2nextreg(fs, &cc->v);
  cc->v.k = VVOID;
  if (cc->tostore == LFIELDS_PER_FLUSH) {
    luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
    cc->tostore = 0;
  }
}

// A last item that is a call or '...' appends all its results, and na is lowered. Example: {1,
// f()} counts 2 items but hints an array size of 1.
void lastlistfield(lua_funcstate *fs, ConsControl *cc) {
  if (cc->tostore == 0) return;
  if (hasmultret(cc->v.k)) {
    luaK_setmultret(fs, &cc->v);
    luaK_setlist(fs, cc->t->u.info, cc->na, LUA_MULTRET);
    cc->na--;  // the open item is not counted in the size
  } else {
    if (cc->v.k != VVOID) luaK_exp2nextreg(fs, &cc->v);
    luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
  }
}

// Counts the item after parsing it and leaves it unplaced in cc->v for closelistfield or
// lastlistfield to handle.
void listfield(lua_lexstate *ls, ConsControl *cc) {
  expr(ls, &cc->v);
  checklimit(ls->fs, cc->na, MAX_INT, "items in a constructor");
  cc->na++;
  cc->tostore++;
}

// A name followed by '=' starts a record field; one token of lookahead separates {x = 1} from {x}.
void field(lua_lexstate *ls, ConsControl *cc) {
  switch (ls->t.token) {
    case TK_NAME:
      if (luaX_lookahead(ls) != '=') listfield(ls, cc);
      else recfield(ls, cc);
      break;
    case '[': recfield(ls, cc); break;
    default: listfield(ls, cc); break;
  }
}

// NEWTABLE is emitted with zero sizes and patched at the end with luaO_int2fb-encoded counts. The
// loop stops on '}' before parsing a field, so a trailing ',' or ';' is accepted.
void constructor(lua_lexstate *ls, expdesc *t) {
  lua_funcstate *fs = ls->fs;
  int line = ls->linenumber;
  int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
  ConsControl cc;
  cc.na = cc.nh = cc.tostore = 0;
  cc.t = t;
  init_exp(t, VRELOCABLE, pc);
  init_exp(&cc.v, VVOID, 0);
  luaK_exp2nextreg(ls->fs, t);
  checknext(ls, '{');
  do {
    if (ls->t.token == '}') break;
    closelistfield(fs, &cc);
    field(ls, &cc);
  } while (testnext(ls, ',') || testnext(ls, ';'));
  check_match(ls, '}', '{', line);
  lastlistfield(fs, &cc);
  SETARG_B(fs->f->code[pc], luaO_int2fb(cc.na));
  SETARG_C(fs->f->code[pc], luaO_int2fb(cc.nh));
}

// '...' ends the list, since the loop stops once is_vararg is set. For a method, 'self' was
// activated before this call, so numparams includes it. One register is reserved per parameter.
void parlist(lua_lexstate *ls) {
  lua_funcstate *fs = ls->fs;
  Proto *f = fs->f;
  int nparams = 0;
  f->is_vararg = 0;
  if (ls->t.token != ')') {
    do {
      switch (ls->t.token) {
        case TK_NAME:
          new_localvar(ls, str_checkname(ls));
          nparams++;
          break;
        case TK_DOTS:
          luaX_next(ls);
          f->is_vararg = 1;
          break;
        default: luaX_syntaxerror(ls, "<name> or '...' expected");
      }
    } while (!f->is_vararg && testnext(ls, ','));
  }
  adjustlocalvars(ls, nparams);
  f->numparams = fs->nactvar;
  luaK_reserveregs(fs, fs->nactvar);
}

// The proto is added to the enclosing function before the new one is opened. After the body, the
// closure is coded in the enclosing function and only then is the new one closed. lastlinedefined
// is read before 'end' is consumed. new_fs and bl live on the C stack for the whole body.
void body(lua_lexstate *ls, expdesc *e, bool ismethod, int line) {
  lua_funcstate new_fs;
  BlockCnt bl;
  new_fs.f = addprototype(ls);
  new_fs.f->linedefined = line;
  open_func(ls, &new_fs, &bl);
  checknext(ls, '(');
  if (ismethod) {
    new_localvarliteral(ls, "self");
    adjustlocalvars(ls, 1);
  }
  parlist(ls);
  checknext(ls, ')');
  statlist(ls);
  new_fs.f->lastlinedefined = ls->linenumber;
  check_match(ls, TK_END, TK_FUNCTION, line);
  codeclosure(ls, e);
  close_func(ls);
}

// Every expression except the last goes to the next register, so the values are consecutive. The
// last is left open in v for the caller to fit. Example: "a, f()" returns 2 with a placed and v
// still a call.
int explist(lua_lexstate *ls, expdesc *v) {
  int n = 1;
  expr(ls, v);
  while (testnext(ls, ',')) {
    luaK_exp2nextreg(ls->fs, v);
    expr(ls, v);
    n++;
  }
  return n;
}

// The function must already sit in a register at base, put there by luaK_exp2nextreg or luaK_self.
// A string or table argument counts as a single argument. Example: base 3 and f(a, b) put the
// arguments in 4 and 5, so freereg is 6, nparams is 2 and the B field is 3.
void funcargs(lua_lexstate *ls, expdesc *f, int line) {
  lua_funcstate *fs = ls->fs;
  expdesc args;
  switch (ls->t.token) {
    case '(':
      luaX_next(ls);
      if (ls->t.token == ')') {
        args.k = VVOID;
      } else {
        explist(ls, &args);
        luaK_setmultret(fs, &args);
      }
      check_match(ls, ')', '(', line);
      break;
    case '{': constructor(ls, &args); break;
    case TK_STRING:
      codestring(ls, &args, ls->t.seminfo.ts);
      luaX_next(ls);
      break;
    default: luaX_syntaxerror(ls, "function arguments expected");
  }
  int base = f->u.info;  // the function's register
  int nparams;
  if (hasmultret(args.k)) {
    nparams = LUA_MULTRET;
  } else {
    if (args.k != VVOID) luaK_exp2nextreg(fs, &args);
    nparams = fs->freereg - (base + 1);
  }
  init_exp(f, VCALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
  luaK_fixline(fs, line);
  fs->freereg = cast_byte(base + 1);  // the call leaves one result by default
}

// Only a name or a parenthesized expression can start a suffixed expression. A parenthesized one
// is discharged from a variable reference into a value.
void primaryexp(lua_lexstate *ls, expdesc *v) {
  switch (ls->t.token) {
    case '(': {
      int line = ls->linenumber;
      luaX_next(ls);
      expr(ls, v);
      check_match(ls, ')', '(', line);
      luaK_dischargevars(ls->fs, v);
      return;
    }
    case TK_NAME: singlevar(ls, v); return;
    default: luaX_syntaxerror(ls, "unexpected symbol");
  }
}

// Suffixes are applied left to right until a token that is not one, so a.b[c]:m(x)(y) builds up v
// step by step. line is the line where the expression began, and every call in the chain is
// attributed to it.
void suffixedexp(lua_lexstate *ls, expdesc *v) {
  lua_funcstate *fs = ls->fs;
  int line = ls->linenumber;
  primaryexp(ls, v);
  for (;;) {
    switch (ls->t.token) {
      case '.': fieldsel(ls, v); break;
      case '[': {
        expdesc key;
        luaK_exp2anyregup(fs, v);
        yindex(ls, &key);
        luaK_indexed(fs, v, &key);
        break;
      }
      case ':': {
        expdesc key;
        luaX_next(ls);
        checkname(ls, &key);
        luaK_self(fs, v, &key);
        funcargs(ls, v, line);
        break;
      }
      case '(':
      case TK_STRING:
      case '{':
        luaK_exp2nextreg(fs, v);
        funcargs(ls, v, line);
        break;
      default: return;
    }
  }
}

// Single-token cases break out and share the luaX_next at the end. Cases that parse further tokens
// return directly. '...' is coded for one result, which the context may later change.
void simpleexp(lua_lexstate *ls, expdesc *v) {
  switch (ls->t.token) {
    case TK_NUMBER:
      init_exp(v, VKNUM, 0);
      v->u.nval = ls->t.seminfo.r;
      break;
    case TK_STRING: codestring(ls, v, ls->t.seminfo.ts); break;
    case TK_NIL: init_exp(v, VNIL, 0); break;
    case TK_TRUE: init_exp(v, VTRUE, 0); break;
    case TK_FALSE: init_exp(v, VFALSE, 0); break;
    case TK_DOTS: {
      lua_funcstate *fs = ls->fs;
      check_condition(ls, fs->f->is_vararg, "cannot use '...' outside a vararg function");
      init_exp(v, VVARARG, luaK_codeABC(fs, OP_VARARG, 0, 1, 0));
      break;
    }
    case '{': constructor(ls, v); return;
    case TK_FUNCTION:
      luaX_next(ls);
      body(ls, v, false, ls->linenumber);
      return;
    default: suffixedexp(ls, v); return;
  }
  luaX_next(ls);
}

// '-' is both unary and binary; subexpr decides by position, looking for a unary operator before
// an operand and a binary one after it.
UnOpr getunopr(int op) {
  switch (op) {
    case TK_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    case '#': return OPR_LEN;
    case '~': return OPR_BNOT;
    case '@': return OPR_PEEK;
    case TK_PEEK2: return OPR_PEEK2;
    case '$': return OPR_PEEK4;
    default: return OPR_NOUNOPR;
  }
}

BinOpr getbinopr(int op) {
  switch (op) {
    case '+': return OPR_ADD;
    case '-': return OPR_SUB;
    case '*': return OPR_MUL;
    case '/': return OPR_DIV;
    case '%': return OPR_MOD;
    case '^': return OPR_POW;
    case '&': return OPR_BAND;
    case '|': return OPR_BOR;
    case TK_BXOR: return OPR_BXOR;
    case TK_SHL: return OPR_SHL;
    case TK_SHR: return OPR_SHR;
    case TK_LSHR: return OPR_LSHR;
    case '\\': return OPR_IDIV;
    case TK_CONCAT: return OPR_CONCAT;
    case TK_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TK_LE: return OPR_LE;
    case TK_NE: return OPR_NE;
    case '>': return OPR_GT;
    case TK_GE: return OPR_GE;
    case TK_AND: return OPR_AND;
    case TK_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
  }
}

// Left and right priority of each binary operator code; the gaps (12,
// 14-16) are unary-only codes.
const struct {
  // A binary operator is taken only when left exceeds the caller's limit, and right becomes the
  // limit for its right operand. For '^', in a^b^c the inner call has limit 19 and sees '^' with
  // left 20, so b^c groups first.
  lu_byte left;
  lu_byte right;
} priority[] = {
    {16, 16}, {16, 16},            // + -
    {17, 17}, {17, 17}, {17, 17},  // * / %
    {20, 19},                      // ^ (right associative)
    {8, 8},   {6, 6},   {7, 7},    // & | ^^
    {9, 9},   {9, 9},   {9, 9},    // << >> >>>
    {0, 0},                        // (bitwise not)
    {17, 17},                      // \   .
    {0, 0},   {0, 0},   {0, 0},    // (peeks)
    {15, 14},                      // .. (right associative)
    {3, 3},   {3, 3},   {3, 3},    // == < <=
    {3, 3},   {3, 3},   {3, 3},    // ~= > >=
    {2, 2},   {1, 1}               // and or
};

// Ties the table's length to the BinOpr codes, so each operator code indexes its own row.
static_assert(sizeof(priority) / sizeof(priority[0]) == OPR_NOBINOPR);

// It sits between '*' at 17 and the left side of '^' at 20, so -x^2 parses as -(x^2) while -x*y
// parses as (-x)*y.
#define UNARY_PRIORITY 18

// subexpr -> (simpleexp | unop subexpr) { binop subexpr }, where each
// binop binds tighter than 'limit'.
BinOpr subexpr(lua_lexstate *ls, expdesc *v, int limit) {
  enterlevel(ls);
  UnOpr uop = getunopr(ls->t.token);
  if (uop != OPR_NOUNOPR) {
    int line = ls->linenumber;
    luaX_next(ls);
    subexpr(ls, v, UNARY_PRIORITY);
    luaK_prefix(ls->fs, uop, v, line);
  } else {
    simpleexp(ls, v);
  }
  BinOpr op = getbinopr(ls->t.token);
  while (op != OPR_NOBINOPR && priority[op].left > limit) {
    expdesc v2;
    int line = ls->linenumber;
    luaX_next(ls);
    luaK_infix(ls->fs, op, v);
    BinOpr nextop = subexpr(ls, &v2, priority[op].right);
    luaK_posfix(ls->fs, op, v, &v2, line);
    op = nextop;
  }
  leavelevel(ls);
  return op;
}

// A limit of 0 lets every binary operator bind, since each left priority is at least 1.
void expr(lua_lexstate *ls, expdesc *v) { subexpr(ls, v, 0); }

void block(lua_lexstate *ls) {
  lua_funcstate *fs = ls->fs;
  BlockCnt bl;
  enterblock(fs, &bl, 0);
  statlist(ls);
  leaveblock(fs);
}

// The targets of a multiple assignment, chained from the last.
struct LHS_assign {
  // Each target lives in the frame of one recursive assignment call, and prev leads back to the
  // first target.
  LHS_assign *prev;
  expdesc v;
};

// When an earlier target indexes a table (or key) held in the local or
// upvalue this assignment changes, that table is copied first.
void check_conflict(lua_lexstate *ls, LHS_assign *lh, expdesc *v) {
  lua_funcstate *fs = ls->fs;
  int extra = fs->freereg;
  bool conflict = false;
  for (; lh; lh = lh->prev) {
    if (lh->v.k == VINDEXED) {
      if (lh->v.u.ind.vt == v->k && lh->v.u.ind.t == v->u.info) {
        conflict = true;
        lh->v.u.ind.vt = VLOCAL;
        lh->v.u.ind.t = cast_byte(extra);
      }
      if (v->k == VLOCAL && lh->v.u.ind.idx == v->u.info) {
        conflict = true;
        lh->v.u.ind.idx = static_cast<short>(extra);
      }
    }
  }
  if (conflict) {
    OpCode op = (v->k == VLOCAL) ? OP_MOVE : OP_GETUPVAL;
    luaK_codeABC(fs, op, extra, v->u.info, 0);
    luaK_reserveregs(fs, 1);
  }
}

// One call per target. Once the value list is parsed the values sit in consecutive registers, and
// each returning call stores the top one (freereg - 1) into its target, from last to first. When
// the counts match, the last expression goes straight into the last target. nvars is added to
// nCcalls in the limit to bound this recursion.
void assignment(lua_lexstate *ls, LHS_assign *lh, int nvars) {
  expdesc e;
  check_condition(ls, vkisvar(lh->v.k), "syntax error");
  if (testnext(ls, ',')) {
    LHS_assign nv;
    nv.prev = lh;
    suffixedexp(ls, &nv.v);
    if (nv.v.k != VINDEXED) check_conflict(ls, lh, &nv.v);
    checklimit(ls->fs, nvars + ls->L->nCcalls, LUAI_MAXCCALLS, "C levels");
    assignment(ls, &nv, nvars + 1);
  } else {
    checknext(ls, '=');
    int nexps = explist(ls, &e);
    if (nexps != nvars) {
      adjust_assign(ls, nvars, nexps, &e);
      // Surplus values are evaluated for their effects and then dropped by lowering freereg.
      // Example: a, b = 1, 2, 3 discards the register holding 3.
      if (nexps > nvars) ls->fs->freereg = cast_byte(ls->fs->freereg - (nexps - nvars));
    } else {
      luaK_setoneret(ls->fs, &e);
      luaK_storevar(ls->fs, &lh->v, &e);
      return;
    }
  }
  init_exp(&e, VNONRELOC, ls->fs->freereg - 1);  // the value for this target
  luaK_storevar(ls->fs, &lh->v, &e);
}

// A nil condition becomes false so that it is treated as a constant false test. The result is the
// jump list taken when the condition is false.
int cond(lua_lexstate *ls) {
  expdesc v;
  expr(ls, &v);
  if (v.k == VNIL) v.k = VFALSE;
  luaK_goiftrue(ls->fs, &v);
  return v.f;
}

// pc is the jump that the goto will patch: one emitted by statement, or the true-jump of a test in
// test_then_block. 'break' becomes a goto to the label "break". A backward label is resolved at
// once; otherwise the goto stays pending.
void gotostat(lua_lexstate *ls, int pc) {
  int line = ls->linenumber;
  TString *label;
  if (testnext(ls, TK_GOTO)) {
    label = str_checkname(ls);
  } else {
    luaX_next(ls);  // 'break'
    label = luaS_new(ls->L, "break");
  }
  int g = newlabelentry(ls, &ls->dyd->gt, label, line, pc);
  findlabel(ls, g);
}

// Only labels of the current block are checked, so a nested block may reuse a name defined in an
// enclosing one.
void checkrepeated(lua_funcstate *fs, Labellist *ll, TString *label) {
  for (int i = fs->bl->firstlabel; i < ll->n; i++) {
    if (luaS_eqstr(label, ll->arr[i].name)) {
      TabLine tl = tab_line(ll->arr[i].line);
      const char *msg = luaO_pushfstring(fs->ls->L, "label '%s' already defined on line %d (tab %d)", getstr(label),
                                         kuvo3_whole(tl.line), kuvo3_whole(tl.tab));
      semerror(fs->ls, msg);
    }
  }
}

// Consumes ';' and further labels, through statement, so that a label followed only by these at
// the end of a block counts as being at the end.
void skipnoopstat(lua_lexstate *ls) {
  while (ls->t.token == ';' || ls->t.token == TK_DBCOLON) statement(ls);
}

// The label is recorded before the no-ops are skipped, so its pc is where it appears. Example: do
// goto e; local x = 1; ::e:: end works, because the label at the end takes the block's count of 0
// and the goto's 0 is not below it.
void labelstat(lua_lexstate *ls, TString *label, int line) {
  lua_funcstate *fs = ls->fs;
  Labellist *ll = &ls->dyd->label;
  checkrepeated(fs, ll, label);
  checknext(ls, TK_DBCOLON);
  int l = newlabelentry(ls, ll, label, line, fs->pc);
  skipnoopstat(ls);
  if (block_follow(ls, false)) {
    // a label at the end of a block sees no local of that block
    ll->arr[l].nactvar = fs->bl->nactvar;
  }
  findgotos(ls, &ll->arr[l]);
}

// The loop block is entered after the condition, and the condition's exit is patched after
// leaveblock has placed the break label. Both a false test and a break therefore land on the same
// instruction after the loop.
void whilestat(lua_lexstate *ls, int line) {
  lua_funcstate *fs = ls->fs;
  BlockCnt bl;
  luaX_next(ls);
  int whileinit = luaK_getlabel(fs);
  int condexit = cond(ls);
  enterblock(fs, &bl, 1);
  checknext(ls, TK_DO);
  block(ls);
  luaK_jumpto(fs, whileinit);
  check_match(ls, TK_END, TK_WHILE, line);
  leaveblock(fs);
  luaK_patchtohere(fs, condexit);
}

// The condition is parsed inside the scope block, so it can use the body's locals. If they were
// captured, the false-exit jump back to the start closes their upvalues. The exit is patched to
// repeat_init after the scope block is left.
void repeatstat(lua_lexstate *ls, int line) {
  lua_funcstate *fs = ls->fs;
  int repeat_init = luaK_getlabel(fs);
  BlockCnt bl1, bl2;
  enterblock(fs, &bl1, 1);  // loop block
  enterblock(fs, &bl2, 0);  // scope block: the condition sees its locals
  luaX_next(ls);
  statlist(ls);
  check_match(ls, TK_UNTIL, TK_REPEAT, line);
  int condexit = cond(ls);
  if (bl2.upval) luaK_patchclose(fs, condexit, bl2.nactvar);
  leaveblock(fs);
  luaK_patchlist(fs, condexit, repeat_init);
  leaveblock(fs);
}

// Puts the value in the next register and returns it, keeping the for-loop control values
// consecutive.
int exp1(lua_lexstate *ls) {
  expdesc e;
  expr(ls, &e);
  luaK_exp2nextreg(ls->fs, &e);
  return e.u.info;
}

// Activates the three hidden locals declared by the caller, at base through base + 2; the visible
// variables follow at base + 3. A numeric loop starts with FORPREP, a generic one with a plain
// jump. Both are patched to the loop-end instruction, whose jump goes back to prep + 1, the body's
// first instruction. TFORLOOP works on base + 2, the control register.
void forbody(lua_lexstate *ls, int base, int line, int nvars, bool isnum) {
  BlockCnt bl;
  lua_funcstate *fs = ls->fs;
  adjustlocalvars(ls, 3);  // the hidden control variables
  checknext(ls, TK_DO);
  int prep = isnum ? luaK_codeAsBx(fs, OP_FORPREP, base, NO_JUMP) : luaK_jump(fs);
  enterblock(fs, &bl, 0);
  adjustlocalvars(ls, nvars);
  luaK_reserveregs(fs, nvars);
  block(ls);
  leaveblock(fs);
  luaK_patchtohere(fs, prep);
  int endfor;
  if (isnum) {
    endfor = luaK_codeAsBx(fs, OP_FORLOOP, base, NO_JUMP);
  } else {
    luaK_codeABC(fs, OP_TFORCALL, base, 0, nvars);
    luaK_fixline(fs, line);
    endfor = luaK_codeAsBx(fs, OP_TFORLOOP, base + 2, NO_JUMP);
  }
  luaK_patchlist(fs, endfor, prep + 1);
  luaK_fixline(fs, line);
}

// Exactly one visible variable. Index, limit and step are evaluated into base, base + 1 and base +
// 2 in source order.
void fornum(lua_lexstate *ls, TString *varname, int line) {
  lua_funcstate *fs = ls->fs;
  int base = fs->freereg;
  new_localvarliteral(ls, "(for index)");
  new_localvarliteral(ls, "(for limit)");
  new_localvarliteral(ls, "(for step)");
  new_localvar(ls, varname);
  checknext(ls, '=');
  exp1(ls);
  checknext(ls, ',');
  exp1(ls);
  if (testnext(ls, ',')) {
    exp1(ls);
  } else {  // default step 1.0
    luaK_codek(fs, fs->freereg, luaK_numberK(fs, 0x10000));
    luaK_reserveregs(fs, 1);
  }
  forbody(ls, base, line, 1, true);
}

// nvars counts the three hidden locals plus every name. The expression list is fitted to exactly
// three values. Example: for k, v in pairs(t) gives nvars 5, of which 2 are visible.
void forlist(lua_lexstate *ls, TString *indexname) {
  lua_funcstate *fs = ls->fs;
  expdesc e;
  int nvars = 4;  // generator, state, control and the first name
  int base = fs->freereg;
  new_localvarliteral(ls, "(for generator)");
  new_localvarliteral(ls, "(for state)");
  new_localvarliteral(ls, "(for control)");
  new_localvar(ls, indexname);
  while (testnext(ls, ',')) {
    new_localvar(ls, str_checkname(ls));
    nvars++;
  }
  checknext(ls, TK_IN);
  int line = ls->linenumber;
  adjust_assign(ls, 3, explist(ls, &e), &e);
  luaK_checkstack(fs, 3);  // room to call the generator
  forbody(ls, base, line, nvars - 3, false);
}

// This outer loop block holds the hidden locals, and its break label lands after the whole loop;
// the inner block in forbody only scopes the visible variables.
void forstat(lua_lexstate *ls, int line) {
  lua_funcstate *fs = ls->fs;
  BlockCnt bl;
  enterblock(fs, &bl, 1);
  luaX_next(ls);
  TString *varname = str_checkname(ls);
  switch (ls->t.token) {
    case '=': fornum(ls, varname, line); break;
    case ',':
    case TK_IN: forlist(ls, varname); break;
    default: luaX_syntaxerror(ls, "'=' or 'in' expected");
  }
  check_match(ls, TK_END, TK_FOR, line);
  leaveblock(fs);
}

// With 'then goto' or 'then break', luaK_goiffalse makes the test's true-jump the goto itself, so
// no extra jump is needed. If only no-ops follow it, the block ends at once; otherwise jf skips
// the remaining statements when the test fails. A jump to the end of the whole 'if' is added only
// when an 'else' or 'elseif' follows.
void test_then_block(lua_lexstate *ls, int *escapelist) {
  BlockCnt bl;
  lua_funcstate *fs = ls->fs;
  expdesc v;
  int jf;
  luaX_next(ls);  // 'if' or 'elseif'
  expr(ls, &v);
  checknext(ls, TK_THEN);
  if (ls->t.token == TK_GOTO || ls->t.token == TK_BREAK) {
    luaK_goiffalse(ls->fs, &v);  // the jump of the test is the goto itself
    enterblock(fs, &bl, 0);
    gotostat(ls, v.t);
    skipnoopstat(ls);
    if (block_follow(ls, false)) {
      leaveblock(fs);
      return;
    }
    jf = luaK_jump(fs);
  } else {
    luaK_goiftrue(ls->fs, &v);
    enterblock(fs, &bl, 0);
    jf = v.f;
  }
  statlist(ls);
  leaveblock(fs);
  if (ls->t.token == TK_ELSE || ls->t.token == TK_ELSEIF) luaK_concat(fs, escapelist, luaK_jump(fs));
  luaK_patchtohere(fs, jf);
}

// Every branch's escape jump is collected in escapelist and patched to just after 'end'.
void ifstat(lua_lexstate *ls, int line) {
  lua_funcstate *fs = ls->fs;
  int escapelist = NO_JUMP;
  test_then_block(ls, &escapelist);
  while (ls->t.token == TK_ELSEIF) test_then_block(ls, &escapelist);
  if (testnext(ls, TK_ELSE)) block(ls);
  check_match(ls, TK_END, TK_IF, line);
  luaK_patchtohere(fs, escapelist);
}

// The name is active before its body is parsed, so a recursive call inside resolves to this local.
// The closure lands in that local's register, so b.u.info selects its debug record, whose scope
// then starts after the closure is stored.
void localfunc(lua_lexstate *ls) {
  expdesc b;
  lua_funcstate *fs = ls->fs;
  new_localvar(ls, str_checkname(ls));
  adjustlocalvars(ls, 1);  // visible inside its own body
  body(ls, &b, false, ls->linenumber);
  getlocvar(fs, b.u.info)->startpc = fs->pc;
}

// The names are activated only after the values are coded, so in local x = x the right side still
// reads the outer x.
void localstat(lua_lexstate *ls) {
  int nvars = 0;
  int nexps;
  expdesc e;
  do {
    new_localvar(ls, str_checkname(ls));
    nvars++;
  } while (testnext(ls, ','));
  if (testnext(ls, '=')) {
    nexps = explist(ls, &e);
  } else {
    e.k = VVOID;
    nexps = 0;
  }
  adjust_assign(ls, nvars, nexps, &e);
  adjustlocalvars(ls, nvars);
}

// Dots only select fields; a final ':' also selects a field, but marks the function as a method so
// body adds 'self'.
bool funcname(lua_lexstate *ls, expdesc *v) {
  bool ismethod = false;
  singlevar(ls, v);
  while (ls->t.token == '.') fieldsel(ls, v);
  if (ls->t.token == ':') {
    ismethod = true;
    fieldsel(ls, v);
  }
  return ismethod;
}

// The body becomes a closure in a register, which is then stored into the name's variable or
// field.
void funcstat(lua_lexstate *ls, int line) {
  expdesc v, b;
  luaX_next(ls);
  bool ismethod = funcname(ls, &v);
  body(ls, &b, ismethod, line);
  luaK_storevar(ls->fs, &v, &b);
  luaK_fixline(ls->fs, line);  // the definition "happens" on the first line
}

// Only an assignment or a call can stand as a statement; anything else is a syntax error.
void exprstat(lua_lexstate *ls) {
  lua_funcstate *fs = ls->fs;
  LHS_assign v;
  suffixedexp(ls, &v.v);
  if (ls->t.token == '=' || ls->t.token == ',') {
    v.prev = nullptr;
    assignment(ls, &v, 1);
  } else {
    check_condition(ls, v.v.k == VCALL, "syntax error");
    SETARG_C(getcode(fs, &v.v), 1);  // a call statement keeps no result
  }
}

// No values when the list ends or a ';' follows. A single call is turned into a tail call. Open
// results start at nactvar, the first register above the locals, and a single plain value may be
// returned from the register where it already lives.
void retstat(lua_lexstate *ls) {
  lua_funcstate *fs = ls->fs;
  expdesc e;
  int first, nret;
  if (block_follow(ls, true) || ls->t.token == ';') {
    first = nret = 0;
  } else {
    nret = explist(ls, &e);
    if (hasmultret(e.k)) {
      luaK_setmultret(fs, &e);
      if (e.k == VCALL && nret == 1) SET_OPCODE(getcode(fs, &e), OP_TAILCALL);
      first = fs->nactvar;
      nret = LUA_MULTRET;
    } else if (nret == 1) {
      first = luaK_exp2anyreg(fs, &e);
    } else {
      luaK_exp2nextreg(fs, &e);  // values must be in consecutive registers
      first = fs->nactvar;
    }
  }
  luaK_ret(fs, first, nret);
  testnext(ls, ';');
}

// The line is saved for the console before parsing, so after a failed compile it names the
// statement where parsing stopped.
void statement(lua_lexstate *ls) {
  int line = ls->linenumber;
  kuvo3_last_line_number = line;
  enterlevel(ls);
  switch (ls->t.token) {
    case ';': luaX_next(ls); break;
    case TK_IF: ifstat(ls, line); break;
    case TK_WHILE: whilestat(ls, line); break;
    case TK_DO:
      luaX_next(ls);
      block(ls);
      check_match(ls, TK_END, TK_DO, line);
      break;
    case TK_FOR: forstat(ls, line); break;
    case TK_REPEAT: repeatstat(ls, line); break;
    case TK_FUNCTION: funcstat(ls, line); break;
    case TK_LOCAL:
      luaX_next(ls);
      if (testnext(ls, TK_FUNCTION)) localfunc(ls);
      else localstat(ls);
      break;
    case TK_DBCOLON:
      luaX_next(ls);
      labelstat(ls, str_checkname(ls), line);
      break;
    case TK_RETURN:
      luaX_next(ls);
      retstat(ls);
      break;
    case TK_BREAK:
    case TK_GOTO: gotostat(ls, luaK_jump(ls->fs)); break;
    default: exprstat(ls); break;
  }
  ls->fs->freereg = ls->fs->nactvar;  // statements leave no temporaries
  leavelevel(ls);
}

// The main chunk: a vararg function whose one upvalue is _ENV.
void mainfunc(lua_lexstate *ls, lua_funcstate *fs) {
  BlockCnt bl;
  expdesc v;
  open_func(ls, fs, &bl);
  fs->f->is_vararg = 1;
  init_exp(&v, VLOCAL, 0);
  newupvalue(fs, ls->envn, &v);
  luaX_next(ls);
  statlist(ls);
  check(ls, TK_EOS);
  close_func(ls);
}

}  // namespace

// The closure has one upvalue slot, matching the environment upvalue that mainfunc declares. The
// Dyndata lists are reset so block and function indexes start at 0 for this chunk.
Closure *luaY_parser(lua_State *L, ZIO *z, Mbuffer *buff, Dyndata *dyd, const char *name, int firstchar) {
  lua_lexstate lexstate;
  lua_funcstate funcstate;
  Closure *cl = luaF_newLclosure(L, 1);
  setclLvalue(L, L->top, cl);  // anchored on the stack, and left there
  incr_top(L);
  funcstate.f = cl->l.p = luaF_newproto(L);
  luaC_objbarrier(L, cl, funcstate.f);
  funcstate.f->source = luaS_new(L, name);
  luaC_objbarrier(L, funcstate.f, funcstate.f->source);
  lexstate.buff = buff;
  lexstate.dyd = dyd;
  dyd->actvar.n = dyd->gt.n = dyd->label.n = 0;
  luaX_setinput(L, &lexstate, z, funcstate.f->source, firstchar);
  mainfunc(&lexstate, &funcstate);
  return cl;
}
