#include "silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brixa::querylib::testing {
namespace {

// How long one wait for a connection lasts before Close is looked at again.
constexpr int kPollMilliseconds = 50;

}  // namespace

SilentListener::SilentListener() {
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 16) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

SilentListener::~SilentListener() {
  Close();
  if (acceptor_.joinable()) acceptor_.join();
  if (socket_ >= 0) ::close(socket_);
}

void SilentListener::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  for (int connection : connections_) ::close(connection);
  connections_.clear();
}

void SilentListener::Accept() {
  for (;;) {
    pollfd waiting{socket_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, kPollMilliseconds);
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    if (ready <= 0) continue;
    const int connection = ::accept(socket_, nullptr, nullptr);
    if (connection < 0) continue;
    connections_.push_back(connection);
    ++accepted_;
  }
}

}  // namespace brixa::querylib::testing
