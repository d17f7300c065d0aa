// The allocation hook of the heap profile: the program's operator new and
// delete, over malloc and free, counting down the bytes to the next sample.
// Linked only into the agent program and its profiling tests: any other
// program keeps the C++ runtime's own operators.

#include <cstdlib>
#include <new>

#include "agents/prof/heap.h"
#include "core/steady/steady.h"

namespace {
namespace hd = rza::agents::prof::heap::detail;

const bool kLinked = (hd::g_hook_linked = true);

thread_local int64_t t_left = 0;    // bytes to the next sample on this thread
thread_local bool t_armed = false;  // t_left has been drawn

[[gnu::always_inline]] inline void Note(void* p, size_t size) {
  if (hd::g_rate.load(std::memory_order_relaxed) <= 0) return;
  if (!t_armed) {
    t_armed = true;
    t_left = hd::SampleDue(nullptr, 0);  // draws the first distance only
  }
  t_left -= static_cast<int64_t>(size);
  if (t_left < 0) [[unlikely]]
    t_left = hd::SampleDue(p, size);
}

[[gnu::always_inline]] inline void Forget(void* p) {
  if (p != nullptr && hd::MaybeSampled(p)) [[unlikely]]
    hd::Freed(p);
}

[[gnu::always_inline]] inline void* Allocate(size_t size, size_t align, bool nothrow) {
  if (size == 0) size = 1;
  for (;;) {
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) {
      p = std::malloc(size);
    } else if (::posix_memalign(&p, align, size) != 0) {
      p = nullptr;
    }
    if (p != nullptr) {
      Note(p, size);
      return p;
    }
    std::new_handler h = std::get_new_handler();
    if (h == nullptr) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    h();
  }
}

void Release(void* p) {
  Forget(p);
  std::free(p);
}
}  // namespace

// Allocate is inlined into each operator, so a sampled stack is the
// operator's frame and then the allocating code (heap.cc leaves out the
// first).
RZA_STEADY void* operator new(size_t n) { return Allocate(n, 0, false); }
void* operator new[](size_t n) { return Allocate(n, 0, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n, 0, true);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n, 0, true);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<size_t>(a), false);
}
void* operator new[](size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<size_t>(a), false);
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n, static_cast<size_t>(a), true);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n, static_cast<size_t>(a), true);
  } catch (...) {
    return nullptr;
  }
}

RZA_STEADY void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
RZA_STEADY void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
