/*
 * Keeps clients connected to a peer that stays quiet, using one thread and a lock. The constructor
 * opens the listening socket and starts Accept, which collects connections until Close sets
 * closed_ under the lock. The destructor closes, joins the thread and only then releases the
 * listening socket, which the thread may still be polling.
 */
#include "silent_listener.h"

// The sockets of the system: Winsock on Windows, POSIX elsewhere.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace brixa::querylib::testing {
namespace {

// How long one wait for a connection lasts before Close is looked at again.
constexpr int kPollMilliseconds = 50;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket socket) { closesocket(socket); }
int Poll(pollfd* waiting) { return WSAPoll(waiting, 1, kPollMilliseconds); }
// Winsock is started once for the program and never stopped.
bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket socket) { ::close(socket); }
int Poll(pollfd* waiting) { return ::poll(waiting, 1, kPollMilliseconds); }
bool StartSockets() { return true; }
#endif

Socket ToSocket(std::intptr_t handle) { return static_cast<Socket>(handle); }

}  // namespace

SilentListener::SilentListener() {
  if (!StartSockets()) return;
  const Socket listening = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listening == kNoSocket) return;
  // Stored before bind, so that the destructor releases the socket even when a later step fails
  // and port_ stays 0.
  socket_ = static_cast<std::intptr_t>(listening);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in address is zero, which lets the system choose; getsockname then reads the choice
  // back.
  if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listening, 16) != 0 ||
      ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

SilentListener::~SilentListener() {
  Close();
  if (acceptor_.joinable()) acceptor_.join();
  if (socket_ != kNoHandle) CloseSocket(ToSocket(socket_));
}

// May be called again: the list is emptied, so no handle is closed twice. The listening socket
// stays open for the destructor.
void SilentListener::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  for (std::intptr_t connection : connections_) CloseSocket(ToSocket(connection));
  connections_.clear();
}

void SilentListener::Accept() {
  for (;;) {
    pollfd waiting{};
    waiting.fd = ToSocket(socket_);
    waiting.events = POLLIN;
    // Waits without the lock, so Close is not held up by it.
    const int ready = Poll(&waiting);
    std::lock_guard<std::mutex> guard(lock_);
    // Checked under the lock before accepting, so no connection joins the list after Close has
    // emptied it.
    if (closed_) return;
    if (ready <= 0) continue;
    const Socket connection = ::accept(ToSocket(socket_), nullptr, nullptr);
    if (connection == kNoSocket) continue;
    connections_.push_back(static_cast<std::intptr_t>(connection));
    ++accepted_;
  }
}

}  // namespace brixa::querylib::testing
