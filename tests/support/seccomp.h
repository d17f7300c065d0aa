#pragma once
// A seccomp filter for tests that need the kernel to answer a system call
// as a container runtime's filter may. The filter binds the thread that
// installs it and the threads it starts from then on, and cannot be taken
// back: install it in a thread that ends with the case, or in a process of
// its own (a death-test child). The filter names x86-64 system calls;
// elsewhere it lets everything through, so tests skip there.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace rza::testing {

namespace seccomp_internal {

// The filter's answer to a call it refuses: errno `err`, or with 0 a return of 0.
inline sock_filter Answer(int err) {
  return BPF_STMT(BPF_RET | BPF_K,
                  SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA));
}

inline bool Install(std::vector<sock_filter>& filter) {
  sock_fprog prog{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace seccomp_internal

// From now on the kernel answers `err` to each of `calls` made by this
// thread (and threads it starts) without running it: the call fails with
// errno `err`. False when the filter cannot be installed.
inline bool RefuseSystemCalls(std::initializer_list<int> calls, int err) {
  const auto n = static_cast<unsigned char>(calls.size());
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, static_cast<unsigned char>(n + 1)),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  unsigned char left = n;
  for (const int call : calls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), left, 0));
    --left;
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(seccomp_internal::Answer(err));
  return seccomp_internal::Install(filter);
}

// The same for one call on one descriptor (its first argument) only: with
// `err` 0, a write to `fd` made by this thread returns 0, having written
// nothing, while its other writes go through (the sanitizers' own checks
// write to pipes). False when the filter cannot be installed.
inline bool RefuseSystemCallOn(int call, int fd, int err) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 2),
      // The low half of the first argument: a descriptor is 32 bits to the kernel.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      seccomp_internal::Answer(err),
  };
  return seccomp_internal::Install(filter);
}

}  // namespace rza::testing
