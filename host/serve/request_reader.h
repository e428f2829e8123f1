// The strict reader of serve's HTTP/1.1 requests: Boost.Beast's parser with
// the checks that keep a request from meaning two things to two readers
// (a proxy in front and this server), and the limits that bound what one
// connection may make the server hold.
//
// Refused, each before anything reads the request further:
// - 414 a request line, 431 a header line, longer than HeadLimits::line_bytes;
//   431 a head longer than head_bytes or with more than `fields` fields. The
//   lines are counted as they arrive, so a head that will be too large is
//   refused without waiting for its end.
// - 400: a malformed request line or field (Beast's grammar: no blank
//   before a field's colon, no control byte such as NUL or CR in a value);
//   a line of the head that does not end in CR LF; a field line that
//   continues the one before (obsolete line folding);
//   Content-Length given twice, as a list or not as decimal digits;
//   Transfer-Encoding other than one `chunked`, or beside Content-Length;
//   a malformed chunk, a chunk line or trailer line that does not end in
//   CR LF (at once, chunk_lines.h), a chunk line longer than line_bytes;
//   no Host, or more than one, in an HTTP/1.1 request;
//   a target other than a path ("/...") or "*".
// - 505 for a version other than HTTP/1.0 and HTTP/1.1.
// - 431 a trailer line of a chunked body longer than line_bytes, or a
//   trailer of more than `fields` fields, as it arrives.
// Field values are kept as bytes: nothing is percent-decoded. The trailer
// of a chunked body is read and dropped.
//
// Threading: one reader belongs to one connection.
#ifndef BRIXA_HOST_SERVE_REQUEST_READER_H_
#define BRIXA_HOST_SERVE_REQUEST_READER_H_

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/serve/chunk_lines.h"
#include "host/serve/http_message.h"

namespace brixa::host {

struct HeadLimits {
  std::size_t line_bytes = 8 * 1024;  // the request line and each field line, CRLF included
  std::size_t head_bytes = 32 * 1024;
  std::size_t fields = 100;
};

class RequestReader {
 public:
  enum class Progress {
    kNeedMore,  // every byte offered is taken or must be offered again with more
    kHead,      // the head is read (once per request): admit it, then LimitBody
    kDone,      // the whole request is read
    kRefused,   // status() and reason() say why; the connection must end
  };

  explicit RequestReader(const HeadLimits& limits);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Starts the next request of the connection; the request read so far is
  // dropped.
  void Start();
  // Reads what it can of `bytes`; *taken says how many bytes it consumed.
  // The bytes of a head not yet whole are not consumed: offer them again
  // with what follows. Bytes after the request are the next one's.
  Progress Read(std::string_view bytes, std::size_t* taken);
  // After kHead: the most body bytes the request may carry (413 beyond).
  // Whether the body is already whole (none was announced).
  bool LimitBody(std::size_t max_body);

  HttpRequest& request() { return *request_; }
  // Whether any byte of the current request arrived.
  bool started() const { return started_; }
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }

 private:
  class Parser;
  // The lines of the head that arrived so far, against the limits; false
  // after a refusal.
  bool ScanHead(std::string_view bytes);
  // The lines of a chunked body that arrived so far; false after a refusal.
  bool ScanChunkLines(std::string_view bytes);
  Progress Refuse(int status, std::string reason);
  Progress Failed(const boost::system::error_code& error);

  HeadLimits limits_;
  std::unique_ptr<HttpRequest> request_;
  std::unique_ptr<Parser> parser_;
  std::optional<ChunkLines> chunk_lines_;  // while a chunked body is read
  bool started_ = false;
  bool head_done_ = false;
  bool head_scanned_ = false;    // ScanHead met the blank line
  std::size_t scanned_ = 0;      // bytes offered again that ScanHead or ScanChunkLines has seen
  std::size_t head_length_ = 0;  // bytes of the head scanned so far
  std::size_t lines_ = 0;        // lines of the head ended so far
  std::size_t line_length_ = 0;  // bytes of the line being scanned
  char last_byte_ = 0;
  int status_ = 0;
  std::string reason_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_REQUEST_READER_H_
