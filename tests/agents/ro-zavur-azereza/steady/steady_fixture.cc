// A program laid out as the agent is (rza_steady_layout): functions marked
// RZA_STEADY, and beside them the same kinds of code unmarked. The test
// reads where each landed: the marked functions, the template code, virtual
// functions and file-private helpers they reach lie in .text.steady; their
// twins that only unmarked code reaches lie elsewhere, file-private
// helpers of the same name in the other file (steady_fixture_twin.cc, in a
// library) included.

#include <cstdio>
#include <functional>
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

// A marked template member that marked code reaches only through a virtual
// call, on an object that unmarked code made: nothing in the marked code
// names it, so only its own mark can place it.
struct Port {
  virtual ~Port() = default;
  virtual int Drain(int x) = 0;
};

template <class T>
struct PortOf final : Port {
  RZA_STEADY int Drain(int x) override { return x * 5 + static_cast<int>(sizeof(T)); }
};

// A marked member that runs from a std::function made by unmarked code,
// through an unmarked caller that the compiler would inline it into.
struct Loop {
  int Run(int x) { return Turn(x) + 1; }
  RZA_STEADY int Turn(int x) { return x * 7; }
};

int TwinWork(int x);
int LibWork(int x);

namespace {

[[gnu::noinline]] int HotHelper(int x) { return x ^ 0x5a; }
[[gnu::noinline]] int ColdHelper(int x) { return x ^ 0xa5; }
[[gnu::noinline]] int LibHelper(int x) { return x ^ 0x77; }

// Keeps the compiler from seeing which Step it calls.
Step* volatile g_step = nullptr;

}  // namespace

RZA_STEADY int SteadyWork(int x, Port& port) {
  Box<Hot> box;
  auto step = std::make_unique<StepOf<Hot>>();
  g_step = step.get();
  return box.Grow(x) + g_step->Next(x) + HotHelper(x) + port.Drain(x) + LibWork(x);
}

int ColdWork(int x) {
  Box<Cold> box;
  auto step = std::make_unique<StepOf<Cold>>();
  g_step = step.get();
  return box.Grow(x) + g_step->Next(x) + ColdHelper(x) + LibHelper(x) + TwinWork(x);
}

int main(int argc, char**) {
  auto port = std::make_unique<PortOf<Hot>>();
  Loop loop;
  std::function<int(int)> run = [&loop](int x) { return loop.Run(x); };
  std::printf("%d\n", argc > 5 ? ColdWork(argc) : SteadyWork(argc, *port) + run(argc));
  return 0;
}
