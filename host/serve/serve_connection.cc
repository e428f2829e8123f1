#include "host/serve/serve_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace brixa::host {
namespace {

using Clock = std::chrono::steady_clock;

// Requests one connection may carry; the Keep-Alive header says so.
constexpr std::size_t kRequestsPerConnection = 1000;
// Reply bytes gathered before they are written.
constexpr std::size_t kGatherBytes = 64 * 1024;
constexpr std::size_t kReadBufferBytes = 16 * 1024;
// After a refusal, what the peer may still send (a body that was not read)
// is read and dropped for this long, up to this much, so that closing does
// not reset the connection before the peer has read the reply.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerBytes = 4 << 20;

thread_local ServedRequest* current_request = nullptr;

void ConfigureSocket(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string PeerOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "-";
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "-";
  }
  return address.ss_family == AF_INET6 ? std::string("[") + host + "]:" + port : std::string(host) + ":" + port;
}

// Like recv on a non-blocking socket, waiting up to the deadline.
ssize_t ReceivePlain(int fd, char* data, std::size_t size, Deadline deadline) {
  while (true) {
    ssize_t got = ::recv(fd, data, size, 0);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!WaitForSocket(fd, POLLIN, deadline)) return -1;
  }
}

// Writes both parts with as few system calls as the socket allows; each
// wait for room may last up to `timeout`.
bool SendPlain(int fd, const char* first, std::size_t first_size, const char* second, std::size_t second_size,
               std::chrono::milliseconds timeout) {
  iovec parts[2] = {{const_cast<char*>(first), first_size}, {const_cast<char*>(second), second_size}};
  iovec* next = parts;
  int count = 2;
  while (count > 0) {
    if (next->iov_len == 0) {
      ++next;
      --count;
      continue;
    }
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitForSocket(fd, POLLOUT, Clock::now() + timeout)) {
        return false;
      }
      continue;
    }
    for (auto left = static_cast<std::size_t>(sent); left > 0 && count > 0;) {
      std::size_t taken = std::min(left, next->iov_len);
      next->iov_base = static_cast<char*>(next->iov_base) + taken;
      next->iov_len -= taken;
      left -= taken;
      if (next->iov_len == 0) {
        ++next;
        --count;
      }
    }
  }
  return true;
}

// The stream cpp-httplib reads a request from and writes its reply to.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, TlsSession* tls, const ConnectionSettings& settings)
      : fd_(fd), tls_(tls), settings_(settings), peer_(PeerOf(fd)) {}

  void StartRequest(ServedRequest* request) {
    request_ = request;
    deadline_ = request->start + settings_.read_timeout;
  }

  const std::string& peer() const { return peer_; }
  bool HasBufferedBytes() const { return begin_ < end_ || (tls_ != nullptr && tls_->HasPending()); }

  // Writes what the reply gathered.
  bool Flush() {
    bool sent = Send(nullptr, 0);
    out_.clear();
    return sent;
  }

  bool is_readable() const override { return HasBufferedBytes() || WaitForSocket(fd_, POLLIN, deadline_); }
  bool is_writable() const override { return WaitForSocket(fd_, POLLOUT, Clock::now() + settings_.write_timeout); }

  ssize_t read(char* data, std::size_t size) override {
    // What was gathered goes first: the peer may wait for it (100 Continue).
    if (!out_.empty() && !Flush()) return -1;
    if (begin_ == end_ && !Fill()) return -1;
    std::size_t taken = std::min(size, end_ - begin_);
    std::memcpy(data, buffer_ + begin_, taken);
    begin_ += taken;
    return static_cast<ssize_t>(taken);
  }

  ssize_t write(const char* data, std::size_t size) override {
    if (out_.size() + size <= kGatherBytes) {
      out_.append(data, size);
      return static_cast<ssize_t>(size);
    }
    bool sent = Send(data, size);
    out_.clear();
    return sent ? static_cast<ssize_t>(size) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // Reads what has arrived into the buffer; false at the peer's close, on an
  // error, or when the request's deadline passed (then the request is marked).
  bool Fill() {
    begin_ = 0;
    ssize_t got = tls_ != nullptr ? tls_->Read(buffer_, sizeof buffer_, deadline_)
                                  : ReceivePlain(fd_, buffer_, sizeof buffer_, deadline_);
    end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (got < 0 && Clock::now() >= deadline_ && request_ != nullptr) request_->timed_out = true;
    return got > 0;
  }

  bool Send(const char* data, std::size_t size) {
    if (tls_ == nullptr) return SendPlain(fd_, out_.data(), out_.size(), data, size, settings_.write_timeout);
    Deadline deadline = Clock::now() + settings_.write_timeout;
    return tls_->Write(out_.data(), out_.size(), deadline) && tls_->Write(data, size, deadline);
  }

  void Address(bool remote, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((remote ? ::getpeername(fd_, raw, &length) : ::getsockname(fd_, raw, &length)) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(raw, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) ==
        0) {
      ip = host;
      port = std::atoi(service);
    }
  }

  int fd_;
  TlsSession* tls_;
  const ConnectionSettings& settings_;
  std::string peer_;
  ServedRequest* request_ = nullptr;
  Deadline deadline_{};
  char buffer_[kReadBufferBytes];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string out_;
};

// Ends the connection after the last reply: the write side first, then what
// the peer still sends is dropped for a while before the socket closes.
void CloseGracefully(int fd) {
  ::shutdown(fd, SHUT_WR);
  Deadline deadline = Clock::now() + kLingerTime;
  char sink[16 * 1024];
  for (std::size_t dropped = 0; dropped < kLingerBytes;) {
    ssize_t got = ReceivePlain(fd, sink, sizeof sink, deadline);
    if (got <= 0) break;
    dropped += static_cast<std::size_t>(got);
  }
  ::close(fd);
}

}  // namespace

ServedRequest* CurrentRequest() { return current_request; }

ConnectionServer::ConnectionServer(const ConnectionSettings& settings) : settings_(settings) {
  if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  auto threads = static_cast<std::size_t>(settings.connections);
  new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  auto seconds = [](std::chrono::milliseconds timeout) {
    return std::max<time_t>(1, static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  };
  // What the Keep-Alive header of a reply announces.
  set_keep_alive_timeout(seconds(settings.keep_alive_timeout));
  set_keep_alive_max_count(kRequestsPerConnection);
  // cpp-httplib's default is SO_REUSEPORT, which lets a second server bind
  // the same port and take a share of its clients; SO_REUSEADDR alone only
  // allows a restart while old connections linger.
  set_socket_options([](socket_t sock) {
    int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
}

ConnectionServer::~ConnectionServer() {
  for (int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

int ConnectionServer::Bind(const std::string& host, int port, std::string* problem) {
  errno = 0;
  int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    *problem = errno != 0 ? std::strerror(errno) : "the address does not resolve";
    return -1;
  }
  // cpp-httplib listens with a queue of 5: too short for a burst of clients.
  ::listen(svr_sock_, SOMAXCONN);
  return bound;
}

bool ConnectionServer::Serve() { return listen_after_bind(); }

void ConnectionServer::Stop() {
  stopping_ = true;
  if (stop_pipe_[1] >= 0) {
    ssize_t ignored = ::write(stop_pipe_[1], "s", 1);
    (void)ignored;
  }
  stop();
}

bool ConnectionServer::AwaitRequest(int fd, bool has_buffered_bytes) const {
  if (has_buffered_bytes) return !stopping_;
  pollfd entries[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  Deadline deadline = Clock::now() + settings_.keep_alive_timeout;
  while (!stopping_) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    int ready = ::poll(entries, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) return (entries[0].revents & POLLIN) != 0 && !stopping_;
  }
  return false;
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  ConfigureSocket(sock);
  std::unique_ptr<TlsSession> tls;
  if (settings_.tls != nullptr) {
    tls = std::make_unique<TlsSession>(*settings_.tls, sock);
    if (!tls->Accept(Clock::now() + settings_.read_timeout)) {
      ::close(sock);
      return false;
    }
  }
  ConnectionStream stream(sock, tls.get(), settings_);
  for (std::size_t served = 0; served < kRequestsPerConnection; ++served) {
    if (served > 0 && !AwaitRequest(sock, stream.HasBufferedBytes())) break;
    ServedRequest request;
    request.start = Clock::now();
    request.peer = stream.peer();
    current_request = &request;
    stream.StartRequest(&request);
    bool connection_closed = false;
    bool last = stopping_ || served + 1 == kRequestsPerConnection;
    bool answered = process_request(stream, last, connection_closed, nullptr);
    bool flushed = stream.Flush();
    current_request = nullptr;
    if (!answered || !flushed || connection_closed || request.close || last) break;
  }
  if (tls != nullptr) tls->Shutdown();
  CloseGracefully(sock);
  return true;
}

}  // namespace brixa::host
