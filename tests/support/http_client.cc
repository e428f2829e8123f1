/*
 * Sends one request at a time over a connection that Send opens when there is none and keeps for
 * the next call. Get and Post only shape the arguments for Send. Any error, or a reply that ends
 * the connection, drops it, so a null connection_ means the next call connects afresh.
 */
#include "support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace brixa::testing {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// The stream refers to the context, so the context is declared first and destroyed last. The
// buffer stays with the connection because a read may take in bytes beyond the current reply.
struct HttpClient::Connection {
  boost::asio::io_context context;
  beast::tcp_stream stream{context};
  beast::flat_buffer buffer;
};

std::string HttpReply::Field(const std::string& name) const {
  for (const auto& [field, value] : fields) {
    if (beast::iequals(field, name)) return value;
  }
  return "";
}

HttpClient::HttpClient(const std::string& address, std::chrono::seconds timeout)
    : host_(address.substr(0, address.rfind(':'))), port_(address.substr(address.rfind(':') + 1)), timeout_(timeout) {}

// Defaulted here, where Connection is a complete type, as unique_ptr needs to delete it.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;

std::optional<HttpReply> HttpClient::Get(const std::string& target, const std::map<std::string, std::string>& fields) {
  return Send("GET", target, "", fields);
}

std::optional<HttpReply> HttpClient::Post(const std::string& target, const std::string& body,
                                          const std::string& content_type,
                                          const std::map<std::string, std::string>& fields) {
  std::map<std::string, std::string> all = fields;
  all["Content-Type"] = content_type;
  return Send("POST", target, body, all);
}

std::optional<HttpReply> HttpClient::Send(const std::string& method, const std::string& target,
                                          const std::string& body, const std::map<std::string, std::string>& fields) {
  beast::error_code error;
  if (connection_ == nullptr) {
    connection_ = std::make_unique<Connection>();
    tcp::resolver resolver(connection_->context);
    connection_->stream.expires_after(timeout_);
    // A failed resolve gives an empty list, for which connect sets an error too, so one check
    // covers both steps.
    connection_->stream.connect(resolver.resolve(host_, port_, error), error);
    if (error) {
      connection_.reset();
      return std::nullopt;
    }
  }
  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  request.set(http::field::host, host_);
  for (const auto& [name, value] : fields) request.set(name, value);
  if (method == "POST") request.body() = body;
  // Sets Content-Length from the body, so it must follow the body's assignment.
  request.prepare_payload();
  http::response_parser<http::string_body> parser;
  // 64 << 20 is 67108864 bytes (64 MiB); a longer body ends as a read error and so as nullopt.
  parser.body_limit(64 << 20);
  connection_->stream.expires_after(timeout_);
  http::write(connection_->stream, request, error);
  if (!error) http::read(connection_->stream, connection_->buffer, parser, error);
  // Part of a reply may still be on its way, and the next request would take it for its own, so
  // the connection is not reused. The request is not sent again.
  if (error) {
    connection_.reset();
    return std::nullopt;
  }
  const http::response<http::string_body>& response = parser.get();
  HttpReply reply;
  reply.status = static_cast<int>(response.result_int());
  for (const auto& field : response) reply.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  reply.body = response.body();
  if (!response.keep_alive()) connection_.reset();
  return reply;
}

}  // namespace brixa::testing
