// A stand-in HTTP server for the namespace tests (the containers' Jolokia,
// the host's decoy and API), on cpp-httplib:
//
//   netns_peer NAME LOG READY ADDR...
//
// Listens on every ADDR ("127.0.0.1:8778", "[::1]:8778") in that order, so
// its descriptors come in that order; answers every GET with NAME as the
// body; appends each request path to LOG; creates READY once all listen.

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Read by ThreadSanitizer at start-up. Debian's cpp-httplib is a shared
// library built without it: the library's own locking is invisible, so the
// copies and compares it makes between its worker threads look like races.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: netns_peer NAME LOG READY ADDR...\n");
    return 64;
  }
  const std::string name = argv[1], log = argv[2], ready = argv[3];
  std::mutex mu;
  auto record = [&](const std::string& path) {
    std::lock_guard<std::mutex> l(mu);
    if (FILE* f = std::fopen(log.c_str(), "a")) {
      std::fprintf(f, "%s\n", path.c_str());
      std::fclose(f);
    }
  };
  if (FILE* f = std::fopen(log.c_str(), "a")) std::fclose(f);

  std::vector<std::unique_ptr<httplib::Server>> servers;
  for (int i = 4; i < argc; ++i) {
    std::string addr = argv[i];
    size_t colon = addr.rfind(':');
    std::string host = addr.substr(0, colon);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    auto s = std::make_unique<httplib::Server>();
    s->Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      record(req.path);
      res.set_content(name, "text/plain");
    });
    if (!s->bind_to_port(host, std::stoi(addr.substr(colon + 1)))) {
      std::fprintf(stderr, "netns_peer %s: cannot listen on %s\n", name.c_str(), addr.c_str());
      return 1;
    }
    servers.push_back(std::move(s));
  }
  std::vector<std::thread> threads;
  for (auto& s : servers) threads.emplace_back([&s] { s->listen_after_bind(); });
  if (FILE* f = std::fopen(ready.c_str(), "w")) std::fclose(f);
  for (auto& t : threads) t.join();
  return 0;
}
