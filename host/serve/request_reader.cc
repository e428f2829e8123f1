#include "host/serve/request_reader.h"

// Beast 1.74 asserts that a final chunk read again has at least 5 bytes,
// while a peer's bytes may arrive so that it has 3 or 4; the code after the
// assert handles that (the assert is mended in later Beast). Boost's asserts
// are off for the parser, as in a release build, so that no client can
// abort a debug build with it.
#define BOOST_DISABLE_ASSERTS
#include <boost/assert.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace brixa::host {
namespace {

namespace http = boost::beast::http;

constexpr char kVersions[] = "only HTTP/1.0 and HTTP/1.1 are served";
constexpr std::uint64_t kBodyReserve = 64 * 1024;
using boost::beast::error_code;
using boost::beast::string_view;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What Beast's own checks mean for the client.
std::string BeastReason(const error_code& error) {
  if (error == http::error::bad_content_length) {
    return "the Content-Length is malformed, given twice or beside Transfer-Encoding";
  }
  if (error == http::error::bad_transfer_encoding) return "Transfer-Encoding is given twice or beside Content-Length";
  if (error == http::error::bad_chunk || error == http::error::bad_chunk_extension) return "the chunked body is malformed";
  if (error == http::error::bad_value) return "a header field's value holds a control byte";
  if (error == http::error::bad_field) return "a header field is malformed";
  return "the request is malformed";
}

}  // namespace

// Beast's parser filling an HttpRequest, with the checks of this server on
// top of Beast's own. A refusal of ours is kept here and reported as
// Beast's error `refused`.
class RequestReader::Parser : public http::basic_parser<true> {
 public:
  // ScanHead holds the head to `head_bytes` first, line by line; Beast's own
  // limit holds the trailer of a chunked body to the same size.
  Parser(HttpRequest* request, std::size_t head_bytes) : request_(request) {
    body_limit(UINT64_MAX);  // (not none: Beast compares the length with the optional)
    header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(head_bytes + 1, UINT32_MAX)));
  }

  int status = 0;
  std::string reason;

 private:
  void Refuse(error_code& error, int refusal_status, std::string refusal_reason) {
    status = refusal_status;
    reason = std::move(refusal_reason);
    error = http::error::bad_field;
  }

  void on_request_impl(http::verb, string_view method, string_view target, int version,
                       error_code& error) override {
    if (version != 10 && version != 11) return Refuse(error, 505, kVersions);
    if (target != "*" && (target.empty() || target.front() != '/')) {
      return Refuse(error, 400, "the request target must be a path");
    }
    request_->method.assign(method.data(), method.size());
    request_->target.assign(target.data(), target.size());
    request_->version = version;
  }

  void on_response_impl(int, string_view, int, error_code&) override {}

  void on_field_impl(http::field name, string_view name_text, string_view value, error_code& error) override {
    if (head_done_) return;  // a field of a chunked body's trailer: read and dropped
    std::string_view bytes(value.data(), value.size());
    if (name == http::field::content_length) {
      if (seen_length_ || !AllDigits(bytes)) {
        return Refuse(error, 400, "the Content-Length is malformed, given twice or beside Transfer-Encoding");
      }
      seen_length_ = true;
    } else if (name == http::field::transfer_encoding) {
      if (seen_coding_ || !EqualsIgnoringCase(bytes, "chunked")) {
        return Refuse(error, 400, "Transfer-Encoding must be chunked alone, given once");
      }
      seen_coding_ = true;
    } else if (name == http::field::host) {
      if (seen_host_) return Refuse(error, 400, "the request has more than one Host field");
      seen_host_ = true;
    }
    request_->fields.emplace_back(std::string(name_text.data(), name_text.size()), std::string(bytes));
  }

  void on_header_impl(error_code& error) override {
    head_done_ = true;
    if (request_->version == 11 && !seen_host_) return Refuse(error, 400, "an HTTP/1.1 request needs a Host field");
    boost::optional<std::uint64_t> length = content_length();
    if (length) request_->content_length = *length;
    request_->chunked = chunked();
    request_->keep_alive = keep_alive();
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

  std::size_t on_body_impl(string_view body, error_code&) override {
    request_->body.append(body.data(), body.size());
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    request_->body.append(body.data(), body.size());
    return body.size();
  }

  void on_finish_impl(error_code&) override {}

  HttpRequest* request_;
  bool head_done_ = false;
  bool seen_length_ = false;
  bool seen_coding_ = false;
  bool seen_host_ = false;
};

RequestReader::RequestReader(const HeadLimits& limits) : limits_(limits) { Start(); }

RequestReader::~RequestReader() = default;

void RequestReader::Start() {
  parser_.reset();
  request_ = std::make_unique<HttpRequest>();
  parser_ = std::make_unique<Parser>(request_.get(), limits_.head_bytes);
  chunk_lines_.reset();
  started_ = false;
  head_done_ = false;
  head_scanned_ = false;
  scanned_ = 0;
  head_length_ = 0;
  last_byte_ = 0;
  lines_ = 0;
  line_length_ = 0;
  status_ = 0;
  reason_.clear();
}

RequestReader::Progress RequestReader::Refuse(int status, std::string reason) {
  status_ = status;
  reason_ = std::move(reason);
  return Progress::kRefused;
}

RequestReader::Progress RequestReader::Failed(const boost::beast::error_code& error) {
  if (parser_->status != 0) return Refuse(parser_->status, parser_->reason);
  if (error == http::error::bad_version) return Refuse(505, kVersions);
  return Refuse(400, BeastReason(error));
}

bool RequestReader::ScanHead(std::string_view bytes) {
  for (; scanned_ < bytes.size() && !head_scanned_; ++scanned_) {
    char byte = bytes[scanned_];
    if (line_length_ == 0 && lines_ > 0 && (byte == ' ' || byte == '\t')) {
      Refuse(400, "a header line continues the line before it (obsolete line folding)");
      return false;
    }
    ++line_length_;
    char before = last_byte_;
    last_byte_ = byte;
    if (byte == '\n') {
      if (line_length_ < 2 || before != '\r') {
        Refuse(400, "a line of the request head does not end in CR LF");
        return false;
      }
      head_scanned_ = line_length_ == 2 && lines_ > 0;  // the blank line that ends the head
      ++lines_;
      line_length_ = 0;
      if (lines_ - 1 > limits_.fields + (head_scanned_ ? 1 : 0)) {
        Refuse(431, "the request has more than " + std::to_string(limits_.fields) + " header fields");
        return false;
      }
    } else if (line_length_ > limits_.line_bytes) {
      Refuse(lines_ == 0 ? 414 : 431, std::string(lines_ == 0 ? "the request line" : "a header line") +
                                          " is longer than " + std::to_string(limits_.line_bytes) + " bytes");
      return false;
    }
    if (++head_length_ > limits_.head_bytes) {
      Refuse(431, "the request head is larger than " + std::to_string(limits_.head_bytes) + " bytes");
      return false;
    }
  }
  return true;
}

bool RequestReader::ScanChunkLines(std::string_view bytes) {
  scanned_ += chunk_lines_->Scan(bytes.substr(std::min(scanned_, bytes.size())));
  if (!chunk_lines_->refused()) return true;
  Refuse(chunk_lines_->status(), chunk_lines_->reason());
  return false;
}

RequestReader::Progress RequestReader::Read(std::string_view bytes, std::size_t* taken) {
  *taken = 0;
  if (bytes.empty()) return parser_->is_done() ? Progress::kDone : Progress::kNeedMore;
  started_ = true;
  if (!head_done_ && !ScanHead(bytes)) return Progress::kRefused;
  if (chunk_lines_ && !ScanChunkLines(bytes)) return Progress::kRefused;
  error_code error;
  *taken = parser_->put(boost::asio::const_buffer(bytes.data(), bytes.size()), error);
  // Beast takes the lines of a head it has parsed, before the head is whole,
  // and of a chunked body what it has read of it.
  scanned_ -= std::min(scanned_, *taken);
  if (error == http::error::need_more) return Progress::kNeedMore;
  if (error == http::error::body_limit) return Refuse(413, "the body is larger than the limit");
  if (error) return Failed(error);
  if (!head_done_ && parser_->is_header_done()) {
    head_done_ = true;
    if (request_->chunked) chunk_lines_.emplace(limits_.line_bytes, limits_.fields);
    return Progress::kHead;
  }
  return parser_->is_done() ? Progress::kDone : Progress::kNeedMore;
}

bool RequestReader::LimitBody(std::size_t max_body) {
  parser_->body_limit(static_cast<std::uint64_t>(max_body));
  parser_->eager(true);
  // Reserved up to a bound: the memory of a declared body comes with its
  // bytes, not with its head.
  if (request_->content_length) {
    request_->body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*request_->content_length, kBodyReserve)));
  }
  return parser_->is_done();
}

}  // namespace brixa::host
