// The other file of the layout fixture, linked from a library: each
// file-private helper here shares its name with one in steady_fixture.cc,
// and marked code reaches only one of each pair.

#include "core/steady/steady.h"

namespace {

// Its namesake is reached; this one only from unmarked code.
[[gnu::noinline]] int HotHelper(int x) { return x ^ 0x3c; }

// Reached from marked code; its namesake only from unmarked code.
[[gnu::noinline]] int LibHelper(int x) { return x ^ 0xc3; }

}  // namespace

int TwinWork(int x) { return HotHelper(x) + 2; }

RZA_STEADY int LibWork(int x) { return LibHelper(x) + 3; }
