// serve's engine with routes of a test's own, on a free loopback port: what
// a handler that throws leaves behind, and what slow, silent and idle
// clients get. The clients are raw loopback sockets, so that a test sets
// how much they buffer and when they read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/serve/http_engine.h"
#include "host/serve/query_slots.h"
#include "support/http_client.h"

namespace brixa::host {
namespace {

// An engine over `routes` with one query slot, serving until the end of the
// case.
class OneSlotServer {
 public:
  explicit OneSlotServer(const Routes& routes, const EngineSettings& settings = EngineSettings())
      : slots_(1), engine_(settings, routes, slots_, [](const HttpRequest&, const HttpResponse&) {}) {
    std::string problem;
    port_ = engine_.Bind("127.0.0.1", 0, &problem);
    EXPECT_GT(port_, 0) << problem;
    loops_ = std::thread([this] { engine_.Run(); });
  }
  ~OneSlotServer() {
    engine_.Stop();
    loops_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  QuerySlots slots_;
  HttpEngine engine_;
  int port_ = 0;
  std::thread loops_;
};

// Without --threads serve runs one slot per connection context of the pool;
// a --threads given stands.
TEST(QuerySlotsTest, TheDefaultIsThePoolsizeInForce) {
  struct Case {
    int threads_option;
    int poolsize;
    int slots;
  };
  for (const Case& c : {Case{0, 1, 1}, Case{0, 4, 4}, Case{0, 64, 64}, Case{8, 1, 8}, Case{2, 4, 2}}) {
    EXPECT_EQ(SlotsInForce(c.threads_option, c.poolsize), c.slots) << c.threads_option << " " << c.poolsize;
  }
}

// Without --io-threads serve runs a loop per slot, two at least; an
// --io-threads given stands.
TEST(QuerySlotsTest, TheDefaultLoopsAreOnePerSlotAndAtLeastTwo) {
  struct Case {
    int io_threads_option;
    int slots;
    int loops;
  };
  for (const Case& c : {Case{0, 1, 2}, Case{0, 2, 2}, Case{0, 4, 4}, Case{0, 16, 16}, Case{1, 4, 1}, Case{3, 1, 3}}) {
    EXPECT_EQ(LoopsInForce(c.io_threads_option, c.slots), c.loops) << c.io_threads_option << " " << c.slots;
  }
}

TEST(ServeEngineTest, AHandlerThatThrowsIs500AndKeepsItsQuerySlot) {
  ServeAccess open;
  Routes routes(open);
  routes.Post("/throws", [](const HttpRequest&, HttpResponse&) { throw std::runtime_error("the handler failed"); })
      .Post("/answers", [](const HttpRequest& request, HttpResponse& response) {
        response.SetContent(request.body, "text/plain");
      });
  OneSlotServer server(routes);
  std::vector<int> statuses;
  for (const char* path : {"/throws", "/throws", "/throws", "/answers"}) {
    testing::HttpClient client(server.address(), std::chrono::seconds(20));
    auto reply = client.Post(path, "body", "text/plain");
    statuses.push_back(reply ? reply->status : 0);
    if (reply && reply->status == 500) {
      EXPECT_EQ(reply->body, "the server failed to answer the request\n");
    } else if (reply && reply->status == 200) {
      EXPECT_EQ(reply->body, "body");
    }
  }
  EXPECT_EQ(statuses, (std::vector<int>{500, 500, 500, 200}));
}

using Clock = std::chrono::steady_clock;

// A blocking loopback client socket that receives into a buffer of
// `receive_buffer` bytes (0: the system's default).
class RawClient {
 public:
  explicit RawClient(int port, int receive_buffer = 0) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(socket_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) { return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }

  // Up to `most` bytes within `wait`; empty at the end of the stream (or a
  // reset) and after the wait, told apart by *ended.
  std::string Receive(std::size_t most, std::chrono::milliseconds wait, bool* ended) {
    *ended = false;
    pollfd ready{socket_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return {};
    std::string bytes(most, '\0');
    ssize_t got = ::recv(socket_, bytes.data(), most, 0);
    if (got <= 0) {
      *ended = true;
      return {};
    }
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }

  // Everything until the end of the stream, read `step` bytes at a time with
  // `pause` between reads; stops after `bound` in all.
  std::string ReadToEnd(std::size_t step, std::chrono::milliseconds pause, std::chrono::seconds bound) {
    std::string read;
    Clock::time_point deadline = Clock::now() + bound;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
      read += Receive(step, std::chrono::milliseconds(1000), &ended);
      std::this_thread::sleep_for(pause);
    }
    return read;
  }

 private:
  int socket_;
  bool connected_ = false;
};

// HTTP/1.0: a streamed body comes without chunks, to the connection's end.
std::string GetBig(const std::string& path) { return "GET " + path + " HTTP/1.0\r\nHost: x\r\n\r\n"; }

// `size` bytes, each its position's letter, so that a lost or repeated
// piece shows.
std::string Letters(std::size_t size) {
  std::string letters(size, 'a');
  for (std::size_t i = 0; i < size; ++i) letters[i] = static_cast<char>('a' + i % 26);
  return letters;
}

// Letters(size) in pieces of 64 KiB, each made when the one before is written.
class LetterSource : public BodySource {
 public:
  explicit LetterSource(std::size_t size) : letters_(Letters(size)) {}
  bool Next(std::string* piece, bool*) override {
    if (at_ == letters_.size()) return false;
    std::size_t size = std::min<std::size_t>(64 * 1024, letters_.size() - at_);
    piece->append(letters_, at_, size);
    at_ += size;
    return true;
  }

 private:
  std::string letters_;
  std::size_t at_ = 0;
};

// Routes /big, whose body is Letters(size), and /big-streamed, the same
// made while it is written.
Routes& RouteBig(Routes& routes, std::size_t size) {
  return routes
      .Get("/big", [size](const HttpRequest&, HttpResponse& response) { response.SetContent(Letters(size), "text/plain"); })
      .Get("/big-streamed", [size](const HttpRequest&, HttpResponse& response) {
        response.content_type = "text/plain";
        response.source = std::make_shared<LetterSource>(size);
      });
}

constexpr const char* kBigPaths[] = {"/big", "/big-streamed"};

EngineSettings ShortWrites() {
  EngineSettings settings;
  settings.write_timeout = std::chrono::milliseconds(1000);
  return settings;
}

// The write timeout holds for each wait to write: a client that reads more
// slowly than the whole reply could be written within it, but never waits
// that long between its reads, gets all of it.
TEST(ServeEngineTest, AClientThatKeepsReadingGetsTheWholeReply) {
  ServeAccess open;
  Routes routes(open);
  // More than the server's socket can buffer (loopback lets it grow to a
  // few MiB), read 16 KiB each 5 ms: more than two timeouts for the reply.
  // (The socket says it may be written again only once a third or so of
  // its buffer was read, about 0.4 s here: each wait stays within one.)
  constexpr std::size_t kSize = 8 << 20;
  OneSlotServer server(RouteBig(routes, kSize), ShortWrites());
  for (const char* path : kBigPaths) {
    SCOPED_TRACE(path);
    RawClient client(server.port(), 16 * 1024);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(GetBig(path)));
    std::string reply = client.ReadToEnd(16 * 1024, std::chrono::milliseconds(5), std::chrono::seconds(60));
    std::size_t head = reply.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    std::string body = reply.substr(head + 4);
    ASSERT_EQ(body.size(), kSize);
    EXPECT_TRUE(body == Letters(kSize));
  }
}

// A client that stops reading is cut once one wait to write passes the
// timeout: its connection ends with the reply unfinished.
TEST(ServeEngineTest, AClientThatStopsReadingIsCut) {
  ServeAccess open;
  Routes routes(open);
  constexpr std::size_t kSize = 16 << 20;
  OneSlotServer server(RouteBig(routes, kSize), ShortWrites());
  for (const char* path : kBigPaths) {
    SCOPED_TRACE(path);
    RawClient client(server.port(), 4096);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(GetBig(path)));
    bool ended = false;
    std::string first = client.Receive(1024, std::chrono::milliseconds(10000), &ended);
    ASSERT_FALSE(first.empty());
    // Stops reading for three timeouts, then reads what the system buffered.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    std::string rest = client.ReadToEnd(1 << 20, std::chrono::milliseconds(0), std::chrono::seconds(30));
    EXPECT_LT(first.size() + rest.size(), kSize);
  }
}

// Letters in pieces of `piece` bytes, then the end, or a fault after
// `pieces` pieces.
class CountedSource : public BodySource {
 public:
  CountedSource(std::size_t piece, int pieces, bool fails) : piece_(piece), pieces_(pieces), fails_(fails) {}
  bool Next(std::string* piece, bool* failed) override {
    if (made_ == pieces_) {
      *failed = fails_;
      return false;
    }
    piece->append(Letters(piece_));
    ++made_;
    return true;
  }

 private:
  std::size_t piece_;
  int pieces_;
  bool fails_;
  int made_ = 0;
};

// The chunks of an HTTP/1.1 reply read whole, and whether its last chunk
// came.
struct Chunked {
  std::vector<std::string> chunks;
  bool ended = false;
};

Chunked ReadChunked(const std::string& body) {
  Chunked read;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
    if (size == 0) {
      read.ended = body.compare(line_end, 4, "\r\n\r\n") == 0;
      break;
    }
    if (line_end + 2 + size + 2 > body.size()) break;
    read.chunks.push_back(body.substr(line_end + 2, size));
    at = line_end + 2 + size + 2;
  }
  return read;
}

// A body made while it is written goes in chunks, each piece one, and ends
// with the last chunk, the connection kept for the next request; a source
// that fails ends the connection without the last chunk, so that the
// client sees the body cut.
TEST(ServeEngineTest, AStreamedBodyIsChunkedAndAFailingOneIsCut) {
  ServeAccess open;
  Routes routes(open);
  routes.Get("/whole", [](const HttpRequest&, HttpResponse& response) {
          response.content_type = "text/plain";
          response.source = std::make_shared<CountedSource>(1000, 3, false);
        })
      .Get("/cut", [](const HttpRequest&, HttpResponse& response) {
        response.content_type = "text/plain";
        response.source = std::make_shared<CountedSource>(1000, 3, true);
      });
  OneSlotServer server(routes);
  for (const char* path : {"/whole", "/cut"}) {
    SCOPED_TRACE(path);
    const bool whole = std::string(path) == "/whole";
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string reply;
    bool ended = false;
    for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
         !ended && reply.find("\r\n0\r\n\r\n") == std::string::npos && Clock::now() < deadline;) {
      reply += client.Receive(64 * 1024, std::chrono::milliseconds(1000), &ended);
    }
    const std::size_t head = reply.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_NE(reply.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(reply.find("Content-Length"), std::string::npos);
    const Chunked body = ReadChunked(reply.substr(head + 4));
    EXPECT_EQ(body.chunks, std::vector<std::string>(3, Letters(1000)));
    EXPECT_EQ(body.ended, whole);
    EXPECT_EQ(ended, !whole);
    if (whole) {
      ASSERT_TRUE(client.Send("GET /cut HTTP/1.1\r\nHost: x\r\n\r\n"));
      EXPECT_NE(client.Receive(1024, std::chrono::milliseconds(5000), &ended).find("HTTP/1.1 200 OK"), std::string::npos);
    }
  }
}

EngineSettings OneLoop() {
  EngineSettings settings;
  settings.io_threads = 1;  // connections marked idle in the order they came
  settings.read_timeout = std::chrono::seconds(60);
  settings.first_byte_timeout = std::chrono::seconds(60);
  return settings;
}

Routes& RouteHealth(Routes& routes) {
  return routes.Get("/health", [](const HttpRequest&, HttpResponse& response) { response.SetContent("up", "text/plain"); });
}

// A server of /health alone over `settings`.
struct HealthServer {
  explicit HealthServer(const EngineSettings& settings) : routes(open), server(RouteHealth(routes), settings) {}
  int port() const { return server.port(); }
  ServeAccess open;
  Routes routes;
  OneSlotServer server;
};

// Whether the server ends the connection within `bound`, having sent
// nothing.
bool EndsSilently(RawClient& client, std::chrono::seconds bound) {
  bool ended = false;
  std::string got = client.Receive(100, std::chrono::duration_cast<std::chrono::milliseconds>(bound), &ended);
  return ended && got.empty();
}

bool StillOpen(RawClient& client) {
  bool ended = false;
  std::string got = client.Receive(100, std::chrono::milliseconds(0), &ended);
  return !ended && got.empty();
}

TEST(ServeEngineTest, ASilentConnectionIsClosedAfterTheFirstByteTimeout) {
  EngineSettings settings = OneLoop();
  settings.first_byte_timeout = std::chrono::milliseconds(200);
  HealthServer server(settings);
  RawClient silent(server.port());
  ASSERT_TRUE(silent.connected());
  // Well within the 60 s read timeout that held a silent connection before.
  EXPECT_TRUE(EndsSilently(silent, std::chrono::seconds(10)));
  // A byte within the timeout is a request's start: the read timeout holds.
  RawClient slow(server.port());
  ASSERT_TRUE(slow.Send("G"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(slow.Send("ET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string reply = slow.ReadToEnd(4096, std::chrono::milliseconds(0), std::chrono::seconds(10));
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
}

// A stop does not wait for the first-byte timeout of a silent connection:
// it has the read timeout to send its request (for a 503), no more.
TEST(ServeEngineTest, AStopWaitsForASilentConnectionNoLongerThanTheReadTimeout) {
  EngineSettings settings = OneLoop();
  settings.read_timeout = std::chrono::milliseconds(200);
  auto server = std::make_unique<HealthServer>(settings);
  RawClient silent(server->port());
  ASSERT_TRUE(silent.connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // accepted before the stop
  std::thread stop([&server] { server.reset(); });
  EXPECT_TRUE(EndsSilently(silent, std::chrono::seconds(10)));
  stop.join();
}

TEST(ServeEngineTest, SilentAndKeptAliveConnectionsTakeNoPlace) {
  EngineSettings settings = OneLoop();
  settings.connections = 2;
  HealthServer server(settings);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawClient>(server.port()));
  for (int i = 0; i < 2; ++i) {
    idle.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(idle.back()->Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    bool ended = false;
    // The reply leaves in one write: one read takes it whole.
    EXPECT_EQ(idle.back()->Receive(4096, std::chrono::milliseconds(10000), &ended).substr(0, 15), "HTTP/1.1 200 OK");
  }
  // Four silent and two kept alive, with two places: a new request is
  // answered at once rather than after their timeouts (60 s).
  testing::HttpClient probe(server.server.address(), std::chrono::seconds(10));
  auto reply = probe.Get("/health");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  for (const auto& client : idle) EXPECT_TRUE(StillOpen(*client));
}

TEST(ServeEngineTest, BeyondTheIdleBoundTheOldestIdleConnectionIsClosed) {
  EngineSettings settings = OneLoop();
  settings.idle_connections = 3;
  HealthServer server(settings);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(clients.back()->connected());
  }
  EXPECT_TRUE(EndsSilently(*clients[0], std::chrono::seconds(10)));
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(StillOpen(*clients[i])) << i;
  // The next oldest goes for a fifth.
  RawClient fifth(server.port());
  EXPECT_TRUE(EndsSilently(*clients[1], std::chrono::seconds(10)));
  EXPECT_TRUE(StillOpen(fifth));
}

}  // namespace
}  // namespace brixa::host
