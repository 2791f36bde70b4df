// Value representation and the collectable objects of the language core:
// tagged values, strings, userdata, prototypes, closures, upvalues, tables.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "lang/llimits.h"
#include "lang/lua.h"

// Tags for values the scripts never see.
#define LUA_TPROTO LUA_NUMTAGS          // 9
#define LUA_TUPVAL (LUA_NUMTAGS + 1)    // 10
#define LUA_TDEADKEY (LUA_NUMTAGS + 2)  // 11: key of a collected object in a table
#define LUA_TOTALTAGS (LUA_TUPVAL + 2)

// Tag bits 0-3 basic type, bits 4-5 variant, bit 6 collectable.
#define VARBITS (3 << 4)

#define LUA_TLCL (LUA_TFUNCTION | (0 << 4))  // 6: script closure
#define LUA_TLCF (LUA_TFUNCTION | (1 << 4))  // 22: light native function
#define LUA_TCCL (LUA_TFUNCTION | (2 << 4))  // 38: native closure

#define LUA_TSHRSTR (LUA_TSTRING | (0 << 4))  // 4: short, interned
#define LUA_TLNGSTR (LUA_TSTRING | (1 << 4))  // 20: long

#define BIT_ISCOLLECTABLE (1 << 6)
#define ctb(t) ((t) | BIT_ISCOLLECTABLE)

union GCObject;
typedef union GCObject lua_gcobject;

// Header shared by every collectable object: next in its list, basic type
// tag, collector mark bits (lgc.h).
#define CommonHeader \
  GCObject *next;    \
  lu_byte tt;        \
  lu_byte marked

struct GCheader {
  CommonHeader;
};

// Payload of a value: pointer-wide so that pointers fit on 64-bit hosts.
union Value {
  GCObject *gc;
  void *p;
  int b;
  lua_CFunction f;
  lua_Number n;  // raw 16.16
};

struct lua_value {
  Value value_;
  int tt_;
};
typedef struct lua_value TValue;
template <>
inline constexpr size_t lua_units<TValue> = 8;

// A stack slot.
typedef TValue *StkId;

#define NILCONSTANT {NULL}, LUA_TNIL

#define val_(o) ((o)->value_)
#define num_(o) (val_(o).n)

#define rttype(o) ((o)->tt_)
#define novariant(x) ((x)&0x0F)
#define ttype(o) (rttype(o) & 0x3F)
#define ttypenv(o) (novariant(rttype(o)))

#define checktag(o, t) (rttype(o) == (t))
#define checktype(o, t) (ttypenv(o) == (t))
#define ttisnumber(o) checktag((o), LUA_TNUMBER)
#define ttisnil(o) checktag((o), LUA_TNIL)
#define ttisboolean(o) checktag((o), LUA_TBOOLEAN)
#define ttislightuserdata(o) checktag((o), LUA_TLIGHTUSERDATA)
#define ttisstring(o) checktype((o), LUA_TSTRING)
#define ttisshrstring(o) checktag((o), ctb(LUA_TSHRSTR))
#define ttislngstring(o) checktag((o), ctb(LUA_TLNGSTR))
#define ttistable(o) checktag((o), ctb(LUA_TTABLE))
#define ttisfunction(o) checktype(o, LUA_TFUNCTION)
#define ttisclosure(o) ((rttype(o) & 0x1F) == LUA_TFUNCTION)
#define ttisCclosure(o) checktag((o), ctb(LUA_TCCL))
#define ttisLclosure(o) checktag((o), ctb(LUA_TLCL))
#define ttislcf(o) checktag((o), LUA_TLCF)
#define ttisuserdata(o) checktag((o), ctb(LUA_TUSERDATA))
#define ttisthread(o) checktag((o), ctb(LUA_TTHREAD))
#define ttisdeadkey(o) checktag((o), LUA_TDEADKEY)
#define ttisequal(o1, o2) (rttype(o1) == rttype(o2))

#define nvalue(o) (num_(o))
#define gcvalue(o) (val_(o).gc)
#define pvalue(o) (val_(o).p)
#define rawtsvalue(o) (&val_(o).gc->ts)
#define tsvalue(o) (rawtsvalue(o))
#define rawuvalue(o) (&val_(o).gc->u)
#define uvalue(o) (rawuvalue(o))
#define clvalue(o) (&val_(o).gc->cl)
#define clLvalue(o) (&val_(o).gc->cl.l)
#define clCvalue(o) (&val_(o).gc->cl.c)
#define fvalue(o) (val_(o).f)
#define hvalue(o) (&val_(o).gc->h)
#define bvalue(o) (val_(o).b)
#define thvalue(o) (&val_(o).gc->th)
#define deadvalue(o) ((void *)(val_(o).gc))

#define l_isfalse(o) (ttisnil(o) || (ttisboolean(o) && bvalue(o) == 0))

#define iscollectable(o) (rttype(o) & BIT_ISCOLLECTABLE)
#define righttt(obj) (ttype(obj) == gcvalue(obj)->gch.tt)

#define settt_(o, t) ((o)->tt_ = (t))

#define setnvalue(obj, x)     \
  {                           \
    TValue *io_ = (obj);      \
    num_(io_) = (x);          \
    settt_(io_, LUA_TNUMBER); \
  }
#define setnilvalue(obj) settt_(obj, LUA_TNIL)
#define setfvalue(obj, x)  \
  {                        \
    TValue *io_ = (obj);   \
    val_(io_).f = (x);     \
    settt_(io_, LUA_TLCF); \
  }
#define setpvalue(obj, x)            \
  {                                  \
    TValue *io_ = (obj);             \
    val_(io_).p = (x);               \
    settt_(io_, LUA_TLIGHTUSERDATA); \
  }
#define setbvalue(obj, x)      \
  {                            \
    TValue *io_ = (obj);       \
    val_(io_).b = (x);         \
    settt_(io_, LUA_TBOOLEAN); \
  }
#define setgcovalue(L, obj, x)      \
  {                                 \
    TValue *io_ = (obj);            \
    GCObject *i_g = (x);            \
    val_(io_).gc = i_g;             \
    settt_(io_, ctb(gch(i_g)->tt)); \
  }
#define setsvalue(L, obj, x)             \
  {                                      \
    TValue *io_ = (obj);                 \
    TString *x_ = (x);                   \
    val_(io_).gc = cast(GCObject *, x_); \
    settt_(io_, ctb(x_->tt));            \
  }
#define setuvalue(L, obj, x)              \
  {                                       \
    TValue *io_ = (obj);                  \
    val_(io_).gc = cast(GCObject *, (x)); \
    settt_(io_, ctb(LUA_TUSERDATA));      \
  }
#define setthvalue(L, obj, x)             \
  {                                       \
    TValue *io_ = (obj);                  \
    val_(io_).gc = cast(GCObject *, (x)); \
    settt_(io_, ctb(LUA_TTHREAD));        \
  }
#define setclLvalue(L, obj, x)            \
  {                                       \
    TValue *io_ = (obj);                  \
    val_(io_).gc = cast(GCObject *, (x)); \
    settt_(io_, ctb(LUA_TLCL));           \
  }
#define setclCvalue(L, obj, x)            \
  {                                       \
    TValue *io_ = (obj);                  \
    val_(io_).gc = cast(GCObject *, (x)); \
    settt_(io_, ctb(LUA_TCCL));           \
  }
#define sethvalue(L, obj, x)              \
  {                                       \
    TValue *io_ = (obj);                  \
    val_(io_).gc = cast(GCObject *, (x)); \
    settt_(io_, ctb(LUA_TTABLE));         \
  }
#define setptvalue(L, obj, x)             \
  {                                       \
    TValue *io_ = (obj);                  \
    val_(io_).gc = cast(GCObject *, (x)); \
    settt_(io_, ctb(LUA_TPROTO));         \
  }
#define setdeadvalue(obj) settt_(obj, LUA_TDEADKEY)

#define setobj(L, obj1, obj2)    \
  {                              \
    const TValue *io2_ = (obj2); \
    TValue *io1_ = (obj1);       \
    io1_->value_ = io2_->value_; \
    io1_->tt_ = io2_->tt_;       \
  }

// Copies named by destination: s stack, t table, n new object, 2 into.
#define setobjs2s setobj
#define setobj2s setobj
#define setsvalue2s setsvalue
#define sethvalue2s sethvalue
#define setptvalue2s setptvalue
#define setobjt2t setobj
#define setobj2n setobj
#define setsvalue2n setsvalue
#define setobj2t setobj
#define setobj2nt setobj

// Strings: header, then the bytes and a terminating zero.
struct TString {
  CommonHeader;
  lu_byte extra;  // short: reserved-word index; long: hash computed
  unsigned int hash;
  size_t len;
};
typedef struct TString lua_tstring;
template <>
inline constexpr size_t lua_units<TString> = 16;

#define getstr(ts) (reinterpret_cast<char *>(ts) + sizeof(TString))
#define getstr_c(ts) (reinterpret_cast<const char *>(ts) + sizeof(TString))
#define svalue(o) getstr(rawtsvalue(o))

// Full userdata: header, then the block (8-byte aligned).
struct alignas(8) Udata {
  CommonHeader;
  struct lua_table *metatable;
  struct lua_table *env;
  size_t len;
};
typedef struct Udata lua_udata;
template <>
inline constexpr size_t lua_units<Udata> = 24;

#define getudatamem(u) (reinterpret_cast<char *>(u) + sizeof(Udata))

// Upvalue description of a prototype.
struct Upvaldesc {
  TString *name;
  lu_byte instack;  // in the enclosing function's registers?
  lu_byte idx;      // register or enclosing upvalue index
};
template <>
inline constexpr size_t lua_units<Upvaldesc> = 8;

// Local variable record of a prototype, active for pc in [startpc, endpc).
struct LocVar {
  TString *varname;
  int startpc;
  int endpc;
};
template <>
inline constexpr size_t lua_units<LocVar> = 12;

union Closure;

// Function prototype, built by the parser.
struct lua_proto {
  CommonHeader;
  TValue *k;  // constants
  Instruction *code;
  struct lua_proto **p;  // nested prototypes
  int *lineinfo;         // source line of each instruction
  LocVar *locvars;
  Upvaldesc *upvalues;
  union Closure *cache;  // last closure made from this prototype
  TString *source;
  int sizeupvalues;
  int sizek;
  int sizecode;
  int sizelineinfo;
  int sizep;
  int sizelocvars;
  int linedefined;
  int lastlinedefined;
  GCObject *gclist;
  lu_byte numparams;
  lu_byte is_vararg;
  lu_byte maxstacksize;
};
typedef struct lua_proto Proto;
template <>
inline constexpr size_t lua_units<Proto> = 80;

// Upvalue: points at a stack slot while open, at its own value once closed.
struct UpVal {
  CommonHeader;
  TValue *v;
  union {
    TValue value;  // closed
    struct {       // open: links of the global list of open upvalues
      struct UpVal *prev;
      struct UpVal *next;
    } l;
  } u;
};
typedef struct UpVal lua_upval;
template <>
inline constexpr size_t lua_units<UpVal> = 20;

#define ClosureHeader \
  CommonHeader;       \
  lu_byte nupvalues;  \
  GCObject *gclist

struct CClosure {
  ClosureHeader;
  lua_CFunction f;
  TValue upvalue[1];
};
template <>
inline constexpr size_t lua_units<CClosure> = 24;

struct LClosure {
  ClosureHeader;
  struct lua_proto *p;
  UpVal *upvals[1];
};
template <>
inline constexpr size_t lua_units<LClosure> = 20;

union Closure {
  CClosure c;
  LClosure l;
};
typedef union Closure lua_closure;

#define isLfunction(o) ttisLclosure(o)
#define getproto(o) (clLvalue(o)->p)

// Tables.
struct Node;

struct TKey {
  TValue tvk;
  struct Node *next;  // collision chain
};

struct Node {
  TValue i_val;
  TKey i_key;
};
template <>
inline constexpr size_t lua_units<Node> = 20;

struct lua_table {
  CommonHeader;
  lu_byte flags;      // bit n set: no metamethod for event n (events 0-5)
  lu_byte lsizenode;  // log2 of the node count
  struct lua_table *metatable;
  TValue *array;
  Node *node;
  Node *lastfree;  // free slots are searched below this
  GCObject *gclist;
  int sizearray;
};
typedef struct lua_table Table;
template <>
inline constexpr size_t lua_units<Table> = 32;

// a mod size, size a power of two
#define lmod(s, size) (cast(int, (s) & ((size)-1)))
#define twoto(x) (1 << (x))
#define sizenode(t) (twoto((t)->lsizenode))

extern const TValue luaO_nilobject_;
#define luaO_nilobject (&luaO_nilobject_)

// floor(log2(x)) + 1 helpers and the table's floating-point byte sizes.
LUAI_FUNC int luaO_int2fb(unsigned int x);
LUAI_FUNC int luaO_fb2int(int x);
LUAI_FUNC int luaO_ceillog2(unsigned int x);
// op 0-17 (LUA_OPADD...LUA_OPUNM); other codes give 0.
LUAI_FUNC lua_Number luaO_arith(int op, lua_Number v1, lua_Number v2);
// 1 and the number stored when the whole text is a number.
LUAI_FUNC int luaO_str2d(const char *s, size_t len, lua_Number *result);
LUAI_FUNC int luaO_hexavalue(int c);
// "%d" and "%f" take raw 16.16 values.
LUAI_FUNC const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp);
LUAI_FUNC const char *luaO_pushfstring(lua_State *L, const char *fmt, ...);
LUAI_FUNC void luaO_chunkid(char *out, const char *source, size_t len);

// Writes the number's text into buff (at least 32 bytes); returns its length.
int kuvo3_fixed_to_string(char *buff, lua_Number n);
