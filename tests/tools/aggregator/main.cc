// test-aggregator: a stand-in for the aggregator agent that prints every
// observation it receives, one line each, so a person (or a test) sees the
// metrics arrive.
//
//   test-aggregator --unix /tmp/agg.sock
//   test-aggregator --udp 127.0.0.1:8034 [--format text] [--count N]
//
// The first line says where it listens ("listening on udp 127.0.0.1:8034").
// Decode errors go to standard error. It ends on SIGINT, SIGTERM or SIGHUP,
// or after --count observations.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "receiver.h"

namespace agg = rza::testing::aggregator;

namespace {
int Usage() {
  std::fprintf(stderr,
               "usage: test-aggregator (--unix PATH | --udp HOST:PORT) [--format binary|text] "
               "[--count N]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string unix_path, udp_addr;
  agg::Receiver::Options opt;
  long count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--unix") {
      unix_path = v;
    } else if (a == "--udp") {
      udp_addr = v;
    } else if (a == "--format" && (v == "binary" || v == "text")) {
      opt.format = v == "text" ? agg::WireFormat::kText : agg::WireFormat::kBinary;
    } else if (a == "--count") {
      count = std::strtol(v.c_str(), nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (unix_path.empty() == udp_addr.empty()) return Usage();
  if (!unix_path.empty() && opt.format == agg::WireFormat::kText) {
    std::fprintf(stderr, "test-aggregator: plain text travels over UDP only\n");
    return 2;
  }

  // Every thread inherits the blocked signals; main collects them below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::atomic<long> seen{0};
  opt.on_observation = [&](const agg::Observation& o) {
    std::printf("%s\n", agg::Format(o).c_str());
    std::fflush(stdout);
    if (count > 0 && ++seen == count) ::kill(::getpid(), SIGTERM);
  };
  opt.on_error = [](const std::string& e) {
    std::fprintf(stderr, "test-aggregator: %s\n", e.c_str());
  };

  auto [r, err] = unix_path.empty() ? agg::Receiver::ListenUdp(udp_addr, opt)
                                    : agg::Receiver::ListenUnix(unix_path, opt);
  if (err) {
    std::fprintf(stderr, "test-aggregator: %s\n", err.text().c_str());
    return 1;
  }
  std::printf("listening on %s %s\n", unix_path.empty() ? "udp" : "unix", r->Address().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  r->Stop();  // joins the receiver's thread: nothing runs after this
  return 0;
}
