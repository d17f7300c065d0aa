#pragma once
// The profiles of the agent's own process, one function per kind, each
// giving a profile ready to encode. What each one covers:
//
//  cpu           SIGPROF samples of every thread, 100 per second of CPU
//                time, while a CpuRecorder runs.
//  goroutine     the current stack of every thread of the process, each
//                asked for by a SIGPROF sent to that thread alone; a thread
//                that blocks the signal (a sanitizer's own) is left out.
//  threadcreate  the stack where each live task was started (core::task
//                records it); threads not started as tasks are not seen.
//  heap          sampled C++ allocations with their stacks, through the
//                allocation hook when the program links it; memory that C
//                libraries allocate with malloc is not seen.
//  block         time blocked in the project's queues, latches and
//                multi-way waits; plain mutexes and system calls are not seen.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "agents/prof/encode.h"
#include "core/chan/latch.h"
#include "core/errors/error.h"
#include "core/task/task.h"

namespace rza::agents::prof {

// CPU sampling of the whole process between Start and Stop. A reader task
// empties the signal handler's ring while it runs.
class CpuRecorder {
 public:
  // "cpu profiling already in use" when another recorder runs.
  static core::errors::Result<std::unique_ptr<CpuRecorder>> Start();
  ~CpuRecorder();
  CpuRecorder(const CpuRecorder&) = delete;
  CpuRecorder& operator=(const CpuRecorder&) = delete;

  // Stops sampling and returns the samples since Start.
  Profile Stop();

 private:
  CpuRecorder();
  void Collect();

  std::map<std::vector<uintptr_t>, int64_t> counts_;  // touched by the reader until it ends
  std::chrono::system_clock::time_point started_;
  std::chrono::steady_clock::time_point started_mono_;
  core::chan::Latch stop_;
  core::task::Handle reader_;
  bool running_ = false;
};

Profile GoroutineProfile();
Profile ThreadCreateProfile();
Profile HeapProfile();
Profile BlockProfile();

}  // namespace rza::agents::prof
