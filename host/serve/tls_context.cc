/*
 * Builds the server's TLS context from a certificate chain and a key file, and hands it over as an
 * asio context. Each step that fails leaves its reason in *problem and returns null, so a caller
 * never gets a half-configured context.
 */
#include "host/serve/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace brixa::host {
namespace {

std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "no reason given";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

std::unique_ptr<TlsContext> LoadTlsContext(const std::string& certificate_file, const std::string& key_file,
                                           std::string* problem) {
  // Made through OpenSSL directly, so a failure comes back as a value with a text rather than as
  // an asio exception. Once wrapped, the early returns free it.
  SSL_CTX* native = SSL_CTX_new(TLS_server_method());
  if (native == nullptr) {
    *problem = "cannot make a TLS context: " + OpenSslError();
    return nullptr;
  }
  auto context = std::make_unique<TlsContext>(native);  // owns it from here
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(native, certificate_file.c_str()) != 1) {
    *problem = "cannot read the certificate " + certificate_file + ": " + OpenSslError();
    return nullptr;
  }
  // Also refuses a key that is not the certificate's.
  if (SSL_CTX_use_PrivateKey_file(native, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    *problem = "cannot use the private key " + key_file + ": " + OpenSslError();
    return nullptr;
  }
  return context;
}

}  // namespace brixa::host
