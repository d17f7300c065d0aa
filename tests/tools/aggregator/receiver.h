#pragma once
// A stand-in for the aggregator agent: listens on a Unix stream socket
// (binary batches) or a UDP port (binary batches or plain-text lines),
// decodes strictly and records every observation, batch, datagram and
// decode error. Tests start one on a temporary path or on loopback; the
// test-aggregator program prints what it records.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decode.h"

namespace rza::testing::aggregator {

enum class WireFormat { kBinary, kText };

struct ReceiverOptions {
  WireFormat format = WireFormat::kBinary;  // UDP only; a Unix stream carries binary batches
  // Called on the receiver's thread.
  std::function<void(const Observation&)> on_observation;
  std::function<void(const std::string&)> on_error;

  static ReceiverOptions Text() {
    ReceiverOptions o;
    o.format = WireFormat::kText;
    return o;
  }
};

class Receiver {
 public:
  using Options = ReceiverOptions;

  // Listens on `path`, replacing a stale socket file.
  static errors::Result<std::unique_ptr<Receiver>> ListenUnix(const std::string& path,
                                                              Options opt = {});
  // Listens on `hostport` ("127.0.0.1:0" picks a free port).
  static errors::Result<std::unique_ptr<Receiver>> ListenUdp(const std::string& hostport,
                                                             Options opt = {});

  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Closes every socket and removes the socket file; the receiver is gone
  // for the senders. Idempotent.
  void Stop();

  // The socket path, or the bound "host:port".
  const std::string& Address() const { return address_; }

  std::vector<Observation> Observations() const;
  // Each decoded binary batch or text datagram, in arrival order.
  std::vector<std::string> Units() const;
  std::vector<std::string> Errors() const;
  size_t Connections() const;     // stream connections accepted
  size_t EmptyDatagrams() const;  // probes

  // Wait until the count reaches `n`; false on time-out.
  bool WaitObservations(size_t n, std::chrono::milliseconds t = std::chrono::seconds(10)) const;
  bool WaitUnits(size_t n, std::chrono::milliseconds t = std::chrono::seconds(10)) const;
  bool WaitConnections(size_t n, std::chrono::milliseconds t = std::chrono::seconds(10)) const;
  bool WaitErrors(size_t n, std::chrono::milliseconds t = std::chrono::seconds(10)) const;
  bool WaitEmptyDatagrams(size_t n, std::chrono::milliseconds t = std::chrono::seconds(10)) const;

 private:
  struct Conn;
  Receiver(int listen_fd, bool stream, std::string address, std::string path, Options opt);
  void Run();
  void ReadDatagram();
  bool ReadStream(Conn& c);
  void Record(std::vector<Observation> obs, std::vector<std::string> units);
  void RecordError(const std::string& e);
  bool WaitCount(const std::function<size_t()>& count, size_t n, std::chrono::milliseconds t) const;

  const int listen_fd_;
  const bool stream_;
  const std::string address_;
  const std::string path_;  // removed on Stop
  const Options opt_;
  int wake_fd_ = -1;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Observation> observations_;
  std::vector<std::string> units_;
  std::vector<std::string> errors_;
  size_t connections_ = 0;
  size_t empty_datagrams_ = 0;

  std::mutex stop_mu_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace rza::testing::aggregator
