// A loopback TCP server that accepts every connection and never sends a
// byte: the peer of a client's login timeout. The accepting runs on a thread
// of its own until Close or destruction.
#ifndef BRIXA_QUERYLIB_TESTS_SILENT_LISTENER_H_
#define BRIXA_QUERYLIB_TESTS_SILENT_LISTENER_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace brixa::querylib::testing {

class SilentListener {
 public:
  // Listens on 127.0.0.1 at a port the system picks; port() is 0 when it
  // could not.
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_; }
  // Stops accepting and closes every accepted connection, so that a client
  // still waiting sees it end.
  void Close();

 private:
  void Accept();

  // The system's socket handles, as integers: int on POSIX, SOCKET on
  // Windows.
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t socket_ = kNoHandle;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex lock_;
  std::vector<std::intptr_t> connections_;  // guarded by lock_
  bool closed_ = false;           // guarded by lock_
  std::thread acceptor_;
};

}  // namespace brixa::querylib::testing

#endif  // BRIXA_QUERYLIB_TESTS_SILENT_LISTENER_H_
