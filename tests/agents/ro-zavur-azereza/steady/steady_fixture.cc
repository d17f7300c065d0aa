// A program laid out as the agent is (rza_steady_layout): one function
// marked RZA_STEADY, and beside it the same kinds of code unmarked. The test
// reads where each landed: the marked function, the template code, virtual
// functions and file-private helpers it reaches lie in .text.steady; their
// twins that only unmarked code reaches lie elsewhere.

#include <cstdio>
#include <memory>
#include <vector>

#include "core/steady/steady.h"

struct Hot {
  int v = 0;
};
struct Cold {
  int v = 0;
};

template <class T>
struct Box {
  [[gnu::noinline]] int Grow(int v) {
    items.push_back(T{v});
    return static_cast<int>(items.size());
  }
  std::vector<T> items;
};

struct Step {
  virtual ~Step() = default;
  virtual int Next(int x) = 0;
};

template <class T>
struct StepOf final : Step {
  [[gnu::noinline]] int Next(int x) override { return x * 3 + static_cast<int>(sizeof(T)); }
};

namespace {

[[gnu::noinline]] int HotHelper(int x) { return x ^ 0x5a; }
[[gnu::noinline]] int ColdHelper(int x) { return x ^ 0xa5; }

// Keeps the compiler from seeing which Step it calls.
Step* volatile g_step = nullptr;

}  // namespace

RZA_STEADY int SteadyWork(int x) {
  Box<Hot> box;
  auto step = std::make_unique<StepOf<Hot>>();
  g_step = step.get();
  return box.Grow(x) + g_step->Next(x) + HotHelper(x);
}

int ColdWork(int x) {
  Box<Cold> box;
  auto step = std::make_unique<StepOf<Cold>>();
  g_step = step.get();
  return box.Grow(x) + g_step->Next(x) + ColdHelper(x);
}

int main(int argc, char**) {
  std::printf("%d\n", argc > 5 ? ColdWork(argc) : SteadyWork(argc));
  return 0;
}
