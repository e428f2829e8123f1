// The requests and replies that serve's routes see: plain values, without
// the HTTP engine's types, so that a route is written and tested without
// sockets. The engine (http_engine.h) fills a request as its reader
// (request_reader.h) parses it and writes the reply a route filled.
#ifndef BRIXA_HOST_SERVE_HTTP_MESSAGE_H_
#define BRIXA_HOST_SERVE_HTTP_MESSAGE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brixa::host {

using HttpField = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method;  // as sent: "GET", "POST"
  std::string target;  // as sent, never percent-decoded: "/query?corporationId=1"
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<HttpField> fields;  // in the order sent; values as bytes
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool keep_alive = true;  // what the client asked for
  std::string body;

  // Filled by the engine.
  std::string peer;                             // "ADDRESS:PORT"
  std::chrono::steady_clock::time_point start;  // its first byte arrived

  // The target before '?', and after it (empty when there is no '?').
  std::string_view path() const;
  std::string_view query() const;
  // The value of the first field of that name (ASCII letter case ignored);
  // empty when there is none.
  std::string_view Field(std::string_view name) const;
  bool HasField(std::string_view name) const;
};

// A body made while it is written, for replies too large to hold twice:
// the engine sends it with chunked transfer encoding (HTTP/1.1; under
// HTTP/1.0 the end of the connection ends it), asking for the next piece
// once the one before has been written, so that a client that stops reading
// holds one piece. Released when the body is done or the client has gone.
// Called on the connection's event loop, one call at a time.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Appends the next piece to *piece (empty when called). False once the
  // body is done, nothing appended; false with *failed set where it cannot
  // go on: the connection then ends without the body's end, so that the
  // client sees it cut.
  virtual bool Next(std::string* piece, bool* failed) = 0;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<HttpField> fields;  // besides Content-Type, Content-Length and Connection
  bool close = false;             // the connection ends after this reply
  std::string query_name;         // for the access log, UTF-8; empty when none
  // When set, the body, made while it is written; `body` is then unused.
  std::shared_ptr<BodySource> source;
  std::size_t streamed_bytes = 0;  // of the source's body, written so far

  void SetField(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }
  void SetContent(std::string text, std::string type) {
    body = std::move(text);
    content_type = std::move(type);
  }
};

// A refusal: the status, a line of text for the client (UTF-8), and the
// end of the connection (the request's body may be unread).
void Refuse(HttpResponse& response, int status, const std::string& reason);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_HTTP_MESSAGE_H_
