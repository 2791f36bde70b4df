// Work that grows with its operands is charged by its size through the
// console's spend_cpu: bytes compared, copied or read as a number past the
// first 256 (a cycle per 64, per 16 for a number), and hash-chain steps past
// the first 8 of one lookup (a cycle each). A charge is measured as the
// difference between 20 and 10 runs of the operation, so what the setup and
// the compiler cost falls away.
#include <gtest/gtest.h>

#include <string>

#include "lang/lstate.h"
#include "tests/lang/vm/vm_util.h"

namespace {

// Spent cycles of setup followed by `reps` runs of op in a loop. The hash
// seed is fixed, so that the setup's own chains (strings the table of
// strings keeps) are the same in every run.
long long spent(const std::string &setup, const std::string &op, int reps) {
  luaE_set_fixed_seed(0x1234567u);
  k3run_result r = run(setup + "\nfor i=1," + std::to_string(reps) + " do " + op + " end");
  luaE_set_fixed_seed(0);
  EXPECT_EQ(r.status, 0) << r.error;
  return r.spent_cpu;
}

long long charge_of(const std::string &setup, const std::string &op) {
  long long more = spent(setup, op, 20), fewer = spent(setup, op, 10);
  return (more - fewer) / 10;
}

// s and u: two distinct strings of 64 KiB, equal byte for byte.
const char *kTwoLong =
    "s='x' for i=1,16 do s=s..s end u='x' for i=1,16 do u=u..u end\n"
    "short='abc' mid=sub(s,1,300) t={} t[u]=1";

TEST(SizedWork, LongStringsAreChargedByTheBytesTheyTake) {
  const struct {
    const char *op;
    long long charge;
  } cases[] = {
      {"local a=s<u", 1020},  // (65536-256)/64
      {"local a=s<=u", 1020},     {"local a=s==u", 1020},
      {"local a=s~=u", 1020},     {"local a=rawequal(s,u)", 1020},
      {"local a=t[s]", 1020},                                     // the key u found by its bytes
      {"local a=s<mid", 1},                                       // as long as the shorter one
      {"local a=s<short", 0},     {"local a=s<s", 0},             // one string: nothing read
      {"local a=s==s", 0},        {"local a=s==sub(s,2)", 1020},  // the lengths differ: only the copy is charged
      {"local a=s..'x'", 1021},                                   // 65537 bytes copied
      {"local a=sub(s,2)", 1020}, {"local a=sub(s,1,256)", 0},
      {"local a=#s", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(charge_of(kTwoLong, c.op), c.charge) << c.op;
}

TEST(SizedWork, ANumberReadFromLongTextIsChargedByItsLength) {
  const char *setup = "z='0' for i=1,12 do z=z..z end n='0.'..sub(z,3)";  // 4096 characters
  EXPECT_EQ(charge_of(setup, "local v=n+0"), 240);                        // (4096-256)/16
  EXPECT_EQ(charge_of(setup, "local v=n*1"), 240);
  EXPECT_EQ(charge_of(setup, "local v=sub(n,1,200)+0"), 0);
}

// key(i): 32 characters that differ only in the even positions, which the
// string hash skips at this length, so every key has the same hash (long
// keys, 48 characters, as well).
const std::string kColliding =
    "alpha='abcdefghijklmnop' tail='aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'\n"
    "function key(i,len) local k='' for d=1,4 do local c=i%16 i=(i-c)/16 k=k..sub(alpha,c+1,c+1)..'a' end "
    "return k..sub(tail,1,(len or 32)-8) end\n";

TEST(SizedWork, HashChainStepsPastTheFirstEightAreCharged) {
  // 64 keys sharing one chain; a missing key of the same chain walks all of
  // them: 56 steps charged.
  const std::string shorts = kColliding + "t={} for i=1,64 do t[key(i)]=i end miss=key(999)";
  const std::string longs = kColliding + "t={} for i=1,64 do t[key(i,48)]=i end miss=key(999,48)";
  // 64 node slots: whole numbers that are multiples of 63 share position 0.
  const std::string negatives = "t={} for i=1,64 do t[-63*i]=i end miss=-6300";
  const std::string positives = "t={} for i=1,64 do t[63*i]=i end miss=6300";
  const std::string plain = "t={} for i=1,64 do t['k'..i]=i t[-i]=i end miss='k999'";
  const struct {
    const char *name;
    const std::string &setup;
    long long charge;
  } cases[] = {
      {"short-string keys", shorts, 56},       {"long-string keys", longs, 56},
      {"negative number keys", negatives, 56}, {"whole number keys", positives, 56},
      {"keys the hash spreads", plain, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(charge_of(c.setup, "local v=t[miss]"), c.charge) << c.name;
}

TEST(SizedWork, ATraversalOfOneChainIsChargedForEachKeyItLooksUp) {
  // next(t,k) walks the chain to k: the keys at steps 9 to 64 are charged
  // 1 to 56, 56*57/2 in all.
  const std::string setup = kColliding + "t={} for i=1,64 do t[key(i)]=i end";
  EXPECT_EQ(charge_of(setup, "local k=next(t) while k do k=next(t,k) end"), 56 * 57 / 2);
  const std::string spread = "t={} for i=1,64 do t['k'..i]=i end";
  EXPECT_EQ(charge_of(spread, "local k=next(t) while k do k=next(t,k) end"), 0);
}

TEST(SizedWork, MakingAStringWhoseHashManyShareWalksTheirChain) {
  // Each new key is looked for among the 300 kept ones before it is made.
  const std::string setup = kColliding + "t={} for i=1,300 do t[key(i)]=i end";
  EXPECT_GE(charge_of(setup, "local k=key(1000+i)"), 300 - 8);
  EXPECT_EQ(charge_of("t={} for i=1,300 do t['k'..i]=i end", "local k='k'..(1000+i)"), 0);
}

// A growing table puts its old keys back without looking each of them up:
// filling a table with 300 keys of one chain costs the steps of their own
// insertions only.
TEST(SizedWork, GrowingATableOfOneChainDoesNotWalkItAgainForEveryKey) {
  const std::string setup = kColliding + "keys={} for i=1,300 do keys[i]=key(i) end";
  // Each insertion looks for its key among those already in, and once more
  // when the table had to grow for it (when their count is a power of two).
  long long insertions = 0;
  for (int in = 0; in < 300; in++) {
    int charged = in > 8 ? in - 8 : 0;
    insertions += (in & (in - 1)) == 0 ? 2 * charged : charged;
  }
  EXPECT_EQ(charge_of(setup, "local t={} for j=1,300 do t[keys[j]]=j end"), insertions);
}

// Values copied and table slots stepped over are weighed in fixed units
// (16 a value or array slot, 40 a hash slot) charged as bytes, so that a
// cart pays the same on every target, whatever a value takes in memory.
TEST(SizedWork, ValuesAndSlotsAreChargedByTheirCountOnEveryTarget) {
  // d varargs in hand when the op runs, reps times in a loop.
  const auto with_varargs = [](const std::string &op, int reps) {
    k3run_result r = run("function h() end a=assert\n"
                         "function g(d,...) if d==0 then for i=1," +
                         std::to_string(reps) + " do " + op + " end return end return g(d-1,d,...) end g(1000)");
    EXPECT_EQ(r.status, 0) << r.error;
    return r.spent_cpu;
  };
  const struct {
    const char *op;
    long long charge;
  } calls[] = {
      {"h(...)", 246},           // 1000 values copied: (16000-256)/64, rounded up
      {"h(a(...))", 2 * 246},    // and all of a call's 1000 results passed on
      {"local x,y=...", 0},      // two of them
  };
  for (const auto &c : calls)
    EXPECT_EQ((with_varargs(c.op, 20) - with_varargs(c.op, 10)) / 10, c.charge) << c.op;

  const std::string emptied_array = "t={} for i=1,1024 do t[i]=i end for i=1,1023 do t[i]=nil end";
  const std::string emptied_hash = "t={} for i=1,1024 do t['k'..i]=i end for i=1,1024 do t['k'..i]=nil end";
  // A full array part of 1024 and a full hash part of 2 (number keys all
  // share one position there): each new key in place of the last one
  // rehashes the table without growing it.
  const std::string full = "t={} for i=1,1024 do t[i]=i end t[-0.25]=1 t[-0.5]=1";
  const struct {
    const char *name;
    const std::string &setup;
    const char *op;
    long long charge;
  } tables[] = {
      {"next over 1023 empty array slots", emptied_array, "local k=next(t)", 252},  // (16368-256)/64
      {"next over 1024 empty hash slots", emptied_hash, "local k=next(t)", 636},    // (40960-256)/64
      {"a rehash that does not grow", full, "t[-i+0.5]=nil t[-i-0.5]=1", 254},      // (16384+80-256)/64
  };
  for (const auto &c : tables) EXPECT_EQ(charge_of(c.setup, c.op), c.charge) << c.name;
}

}  // namespace

namespace {

// Strings holding zero bytes are compared a zero-ended piece at a time: the
// pieces past the first 8 are charged a cycle each, beside the bytes.
TEST(SizedWork, StringsWithZeroBytesAreChargedByTheirPieces) {
  const char *setup =
      "z='\\0' for i=1,12 do z=z..z end w='\\0' for i=1,12 do w=w..w end\n"     // 4096 zeros each
      "x='x\\0' for i=1,11 do x=x..x end y='x\\0' for i=1,11 do y=y..y end\n"  // 2048 times "x" and a zero
      "a='ab\\0cd\\0e' b='ab\\0cd\\0f'";
  const struct {
    const char *op;
    long long charge;
  } cases[] = {
      // A piece ends at each zero; the last is the empty one after the end.
      {"local r=z<w", (4096 - 256) / 64 + 4097 - 8},
      {"local r=z<=w", (4096 - 256) / 64 + 4097 - 8},
      {"local r=x<y", (4096 - 256) / 64 + 2049 - 8},
      {"local r=a<b", 0},                             // three pieces
      {"local r=z==w", (4096 - 256) / 64},           // equality reads the bytes at once
  };
  for (const auto &c : cases) EXPECT_EQ(charge_of(setup, c.op), c.charge) << c.op;
}

// An error thrown through nested native calls is charged for the levels it
// unwinds past the first 8, 64 cycles each: a fresh coroutine recursing
// through __index until the native stack overflows pays for its unwinding,
// an ordinary error nothing.
TEST(SizedWork, AnErrorIsChargedForTheNativeLevelsItUnwinds) {
  const char *setup =
      "deep={__index=function(t,k) return t[k] end}\n"
      "shallow={__index=function(t,k) error('no '..k) end}\n"
      "function overflow() return setmetatable({},deep).x end\n"
      "function fails() return setmetatable({},shallow).x end";
  long long overflow = charge_of(setup, "local c=cocreate(overflow) coresume(c)");
  EXPECT_GE(overflow, (150 - 8) * 64);
  EXPECT_LE(overflow, (250 - 8) * 64);
  EXPECT_EQ(charge_of(setup, "local c=cocreate(fails) coresume(c)"), 0);
  EXPECT_EQ(charge_of(setup, "local c=cocreate(function() error('x') end) coresume(c)"), 0);
}

}  // namespace
