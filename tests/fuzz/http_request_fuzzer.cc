// serve's request reader (host/serve/request_reader.h) on any bytes, as one
// connection's stream of requests. Input: one byte giving the size of the
// pieces the bytes arrive in (1 to 64), then the bytes. The stream is read
// twice, whole and in those pieces; both readings must agree request by
// request, and every request read to its end must be one this server may
// act on: a method, a path target, HTTP/1.0 or 1.1, at most the limit of
// fields, no control byte in a value, Host once in HTTP/1.1, no length
// beside chunked, and a body of the announced length. How the stream ends
// may differ after the same requests: a head wrong in two ways may be
// refused for either, and a wrong head that is not whole may be refused at
// once or wait for its end (Beast reads a request line as its bytes come,
// then waits for the whole head).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "host/serve/request_reader.h"

namespace brixa::fuzz {
namespace {

using host::HeadLimits;
using host::HttpRequest;
using host::RequestReader;

constexpr std::size_t kMaxBody = 4096;

// Small limits, so that inputs of a few KiB reach them.
HeadLimits Limits() {
  HeadLimits limits;
  limits.line_bytes = 256;
  limits.head_bytes = 1024;
  limits.fields = 8;
  return limits;
}

void CheckRequest(const HttpRequest& request) {
  if (request.method.empty()) Fail("a request without a method");
  if (request.target != "*" && (request.target.empty() || request.target.front() != '/')) Fail("a target that is not a path");
  if (request.version != 10 && request.version != 11) Fail("a version other than 1.0 and 1.1");
  if (request.fields.size() > Limits().fields) Fail("more fields than the limit");
  std::size_t hosts = 0;
  for (const auto& [name, value] : request.fields) {
    for (char c : value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) Fail("a control byte in a value");
    }
    hosts += name.size() == 4 && (name[0] | 0x20) == 'h' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 's' &&
             (name[3] | 0x20) == 't';
  }
  if (request.version == 11 && hosts != 1) Fail("an HTTP/1.1 request without one Host");
  if (request.content_length && request.chunked) Fail("a length beside chunked");
  if (request.content_length && request.body.size() != *request.content_length) Fail("a body not of its length");
}

// What one reading saw: per request, its method, target and body.
std::vector<std::string> ReadStream(std::string_view bytes, std::size_t piece) {
  std::vector<std::string> seen;
  RequestReader reader(Limits());
  std::string pending;  // bytes offered and not taken
  std::size_t next = 0;
  while (true) {
    std::size_t taken = 0;
    RequestReader::Progress progress = reader.Read(pending, &taken);
    pending.erase(0, taken);
    switch (progress) {
      case RequestReader::Progress::kNeedMore:
        if (next >= bytes.size()) return seen;
        pending.append(bytes.substr(next, piece));
        next += piece;
        break;
      case RequestReader::Progress::kRefused:
        if (reader.status() < 400 || reader.status() > 505) Fail("a refusal without an error status");
        return seen;
      case RequestReader::Progress::kHead:
        if (reader.request().content_length && *reader.request().content_length > kMaxBody) return seen;
        if (!reader.LimitBody(kMaxBody)) break;
        [[fallthrough]];
      case RequestReader::Progress::kDone:
        CheckRequest(reader.request());
        seen.push_back(reader.request().method + " " + reader.request().target + " " + reader.request().body);
        reader.Start();
        break;
    }
  }
}

}  // namespace
}  // namespace brixa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> whole = brixa::fuzz::ReadStream(bytes, bytes.size() + 1);
  std::vector<std::string> pieces = brixa::fuzz::ReadStream(bytes, piece);
  if (whole != pieces) brixa::fuzz::Fail("the stream reads differently in pieces");
  return 0;
}
