/*
 * Runs TLS over a non-blocking socket while looking like blocking calls with a deadline. Accept,
 * Read and Write each try the OpenSSL call, and when it cannot go on they let WaitAfter poll for
 * the direction OpenSSL names and try again. The deadline is a fixed point in time, so repeated
 * waits within one call share it. Accept must succeed before the other calls are used.
 */
#include "host/serve/serve_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>

namespace brixa::host {
namespace {

// Takes the oldest queued error, usually the cause, and drops the rest so that they do not show up
// in a later call.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "no reason given";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

bool WaitForSocket(int fd, short events, Deadline deadline) {
  while (true) {
    // Rounded up: a wait that ends early would not count as the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    // poll takes an int, so a very long wait is cut to 1 << 30 ms; the loop then works out the
    // rest and waits again. An interrupted poll goes round the same way.
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::unique_ptr<TlsContext> TlsContext::Load(const std::string& certificate_file, const std::string& key_file,
                                             std::string* problem) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    *problem = "cannot make a TLS context: " + OpenSslError();
    return nullptr;
  }
  // Owned from here on, so the early returns below free the context.
  std::unique_ptr<TlsContext> loaded(new TlsContext(context));
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // With partial writes SSL_write may return after sending only part of the data, which is why
  // Write moves on by the count it gets.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(context, certificate_file.c_str()) != 1) {
    *problem = "cannot read the certificate " + certificate_file + ": " + OpenSslError();
    return nullptr;
  }
  // Also refuses a key that is not the certificate's.
  if (SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    *problem = "cannot use the private key " + key_file + ": " + OpenSslError();
    return nullptr;
  }
  return loaded;
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

TlsSession::TlsSession(const TlsContext& context, int fd) : ssl_(SSL_new(context.get())), fd_(fd) {
  if (ssl_ != nullptr) SSL_set_fd(ssl_, fd);
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

bool TlsSession::WaitAfter(int result, Deadline deadline) {
  // SSL_get_error also looks at the thread's error queue, so an entry left behind could spoil the
  // verdict on a later call; hence the clearing below.
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return WaitForSocket(fd_, POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE:
      return WaitForSocket(fd_, POLLOUT, deadline);
    default:
      ERR_clear_error();
      return false;
  }
}

bool TlsSession::Accept(Deadline deadline) {
  // SSL_new may have failed in the constructor; this is where that is noticed, as Read and Write
  // do not test for it.
  if (ssl_ == nullptr) return false;
  while (true) {
    int result = SSL_accept(ssl_);
    if (result == 1) return true;
    if (!WaitAfter(result, deadline)) return false;
  }
}

ssize_t TlsSession::Read(char* data, std::size_t size, Deadline deadline) {
  while (true) {
    int result = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    if (result > 0) return result;
    // Only the peer's close notification counts as an orderly end; a connection that breaks off
    // without one gives -1.
    if (SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN) return 0;
    if (!WaitAfter(result, deadline)) return -1;
  }
}

bool TlsSession::Write(const char* data, std::size_t size, Deadline deadline) {
  while (size > 0) {
    int result = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    if (result > 0) {
      data += result;
      size -= static_cast<std::size_t>(result);
    } else if (!WaitAfter(result, deadline)) {
      return false;
    }
  }
  return true;
}

bool TlsSession::HasPending() const { return SSL_pending(ssl_) > 0; }

void TlsSession::Shutdown() {
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace brixa::host
