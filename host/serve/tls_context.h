// TLS for brixa-host serve: the server's certificate and key in an
// asio::ssl context over OpenSSL (TLS 1.2 and later). Made once before the
// server starts and then shared, read only, by every connection.
#ifndef BRIXA_HOST_SERVE_TLS_CONTEXT_H_
#define BRIXA_HOST_SERVE_TLS_CONTEXT_H_

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace brixa::host {

using TlsContext = boost::asio::ssl::context;

// The certificate chain (PEM) and its private key (PEM); null with the
// reason in *problem when they cannot be read or do not belong together.
std::unique_ptr<TlsContext> LoadTlsContext(const std::string& certificate_file, const std::string& key_file,
                                           std::string* problem);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_TLS_CONTEXT_H_
