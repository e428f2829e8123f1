// TLS for brixa-host serve (OpenSSL): the server's certificate and key, and
// one TLS session per connection over a non-blocking socket, each wait for
// the peer held to a deadline.
//
// Threading: a TlsContext is made once and shared read-only by every
// connection; a TlsSession belongs to the one thread serving its connection.
#ifndef BRIXA_HOST_SERVE_SERVE_TLS_H_
#define BRIXA_HOST_SERVE_SERVE_TLS_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <sys/types.h>

struct ssl_ctx_st;
struct ssl_st;

namespace brixa::host {

using Deadline = std::chrono::steady_clock::time_point;

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or the deadline
// passes; false on the deadline or an error.
bool WaitForSocket(int fd, short events, Deadline deadline);

class TlsContext {
 public:
  // The certificate chain (PEM) and its private key (PEM); null with the
  // reason in *problem when they cannot be read or do not belong together.
  static std::unique_ptr<TlsContext> Load(const std::string& certificate_file, const std::string& key_file,
                                          std::string* problem);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  ssl_ctx_st* get() const { return context_; }

 private:
  explicit TlsContext(ssl_ctx_st* context) : context_(context) {}
  ssl_ctx_st* context_;
};

// The TLS side of one accepted, non-blocking socket; the socket stays the
// caller's.
class TlsSession {
 public:
  TlsSession(const TlsContext& context, int fd);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // The handshake; false when it fails or the deadline passes.
  bool Accept(Deadline deadline);
  // Like recv: bytes read, 0 at the peer's close, -1 on an error or the deadline.
  ssize_t Read(char* data, std::size_t size, Deadline deadline);
  // Writes all bytes; false on an error or when a wait passes the deadline.
  bool Write(const char* data, std::size_t size, Deadline deadline);
  // Whether decrypted bytes wait to be read.
  bool HasPending() const;
  // Sends the close notification (without waiting for the peer's).
  void Shutdown();

 private:
  // Waits as OpenSSL asks after a call answered `result`; false when the
  // session cannot go on.
  bool WaitAfter(int result, Deadline deadline);

  ssl_st* ssl_;
  int fd_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_SERVE_TLS_H_
