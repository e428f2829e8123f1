#include "host/serve/http_engine.h"

#include <boost/system/error_code.hpp>

#include "host/serve/connection_places.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include <array>
#include <cstdio>
#include <atomic>
#include <thread>
#include <unordered_set>
#include <vector>

namespace brixa::host {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Bytes read at once; the read buffer holds a whole head and one more read.
constexpr std::size_t kReadChunk = 16 * 1024;
// After the last reply of a connection, what the peer still sends (a body
// that was not read) is dropped for this long, up to this much.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerBytes = 4 << 20;
// A failed accept is tried again after this pause (at once when running
// out of descriptors closed an idle connection).
constexpr std::chrono::milliseconds kAcceptPause{100};
// Out of descriptors, this many of the oldest idle connections are closed
// at once: the connections waiting in the listen queue are then accepted
// in a run, rather than each after a round of the loops.
constexpr std::size_t kClosedForDescriptors = 32;
// An idle connection reads the first bytes of its next request into a
// buffer of this size, so that it holds no read buffer of a request.
constexpr std::size_t kFirstBytes = 1024;
// The read buffers a loop keeps for its next requests, of those its idle
// connections gave back: so a kept-alive connection's next request neither
// allocates nor clears one (3 MiB a loop at the default head limit).
constexpr std::size_t kSpareBuffers = 64;
// The deadline of a connection whose request is with its handler.
constexpr std::chrono::hours kNoDeadline{24};
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
// The end of a chunk, and the last chunk of a chunked body (no trailer).
constexpr char kChunkEnd[] = "\r\n";
constexpr char kLastChunk[] = "0\r\n\r\n";
// The most bytes one wait to write offers the socket (as asio's own
// transfer_all does).
constexpr std::size_t kWritePiece = 64 * 1024;

std::string PeerOf(const tcp::socket& socket) {
  error_code error;
  tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return "-";
  std::string address = peer.address().to_string();
  if (peer.address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(peer.port());
}

std::string ReplyHead(const HttpResponse& response, bool close, int version) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
  head.append(reason.data(), reason.size());
  head += "\r\n";
  if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
  // A 204 has no body, and so no length either; a body made while it is
  // written goes in chunks (HTTP/1.0 has none: the connection's end ends it).
  if (response.source != nullptr) {
    if (version != 10) head += "Transfer-Encoding: chunked\r\n";
  } else if (response.status != 204) {
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  for (const HttpField& field : response.fields) head += field.first + ": " + field.second + "\r\n";
  if (close) {
    head += "Connection: close\r\n";
  } else if (version == 10) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

HttpResponse Handled(const Routes::Route& route, const HttpRequest& request) {
  HttpResponse response;
  try {
    route.handler(request, response);
  } catch (...) {
    response = HttpResponse();
    Refuse(response, 500, "the server failed to answer the request");
  }
  return response;
}

// A connection as its loop and the places know it.
class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  // The server stops: an idle connection ends.
  virtual void OnStop() = 0;
  // A place was given to it: it reads its request.
  virtual void OnPlace() = 0;
  // It is closed if it is still idle.
  virtual void CloseIdle() = 0;
};

// One event loop: an io_context run by one thread. Its connections are
// touched on that thread alone.
struct Loop {
  // A read buffer of `size` bytes, a spare one when there is one.
  std::vector<char> TakeBuffer(std::size_t size) {
    std::vector<char> buffer;
    if (!spare_buffers.empty()) {
      buffer = std::move(spare_buffers.back());
      spare_buffers.pop_back();
    }
    buffer.resize(size);
    return buffer;
  }

  void GiveBack(std::vector<char>& buffer) {
    if (!buffer.empty() && spare_buffers.size() < kSpareBuffers) spare_buffers.push_back(std::move(buffer));
    std::vector<char>().swap(buffer);
  }

  std::vector<std::vector<char>> spare_buffers;
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::unordered_set<ConnectionBase*> connections;
};

}  // namespace

class HttpEngine::Core {
 public:
  Core(const EngineSettings& settings, const Routes& routes, QuerySlots& slots, ReplyRecorder recorder);

  int Bind(const std::string& host, int port, std::string* problem);
  void Run();
  void Stop();

  // On the connection's loop: whether it has a place now; else OnPlace is
  // posted to it when it gets one.
  bool TakePlace(const std::weak_ptr<ConnectionBase>& connection, Loop& loop);
  ConnectionPlaces::IdleKey MarkIdle(const std::weak_ptr<ConnectionBase>& connection, Loop& loop);

  const EngineSettings settings;
  const Routes& routes;
  QuerySlots& slots;
  const ReplyRecorder recorder;
  ConnectionPlaces places;
  std::atomic<bool> stopping{false};

 private:
  void Accept();
  void AcceptLater(error_code error);
  void StartOn(Loop& loop, tcp::socket socket);

  std::vector<std::unique_ptr<Loop>> loops_;
  tcp::acceptor acceptor_;
  asio::steady_timer accept_pause_;
  std::size_t next_loop_ = 0;
};

namespace {

// One accepted connection over Stream (tcp::socket, or asio::ssl::stream
// over one), from its accept to its close; every member is touched on its
// loop, except the request, which its handler reads on a query slot while
// the connection waits for the reply. Idle (new and silent, or kept alive
// between requests) it holds no place and no read buffer; its first byte
// must come within the first-byte timeout (the keep-alive timeout between
// requests); then it waits for a place, and holds it until its reply is
// written.
template <typename Stream>
class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

  template <typename... TlsContext>
  Connection(HttpEngine::Core& core, Loop& loop, tcp::socket socket, TlsContext&... tls)
      : core_(core),
        loop_(loop),
        stream_(std::move(socket), tls...),
        timer_(loop.context),
        reader_(core.settings.head) {}

  ~Connection() override {
    loop_.connections.erase(this);
    if (idle_) core_.places.Unmark(idle_key_);
    if (holds_place_) core_.places.Release();
  }

  void Start() {
    loop_.connections.insert(this);
    peer_ = PeerOf(Socket());
    error_code ignored;
    Socket().set_option(tcp::no_delay(true), ignored);
    WaitForFirstByte(core_.settings.first_byte_timeout);
  }

  // A kept-alive connection waiting for its next request ends; one that
  // has not had its first request yet reads it, and the routes answer 503,
  // if it comes within the read timeout (the first-byte timeout may be
  // longer). The wait is cancelled rather than the socket closed: a read
  // that has already taken a request's bytes completes, and the request is
  // answered.
  void OnStop() override {
    if (!idle_) return;
    if (answered_ == 0) return SetDeadline(std::min(deadline_, Clock::now() + core_.settings.read_timeout));
    error_code error;
    if (Socket().available(error) > 0 && !error) return;
    Socket().cancel(error);
  }

  void OnPlace() override {
    holds_place_ = true;
    ReadRequest();
  }

  void CloseIdle() override {
    if (idle_) Close();
  }

 private:
  enum class Phase { kIdle, kReading, kAnswering, kWriting, kClosing };

  // Idle: no place, no read buffer; waits for a first byte (for a new TLS
  // connection, for the socket to be readable: the handshake comes once it
  // has a place).
  void WaitForFirstByte(std::chrono::milliseconds timeout) {
    phase_ = Phase::kIdle;
    loop_.GiveBack(buffer_);
    begin_ = end_ = 0;
    SetDeadline(Clock::now() + timeout);
    idle_ = true;
    idle_key_ = core_.MarkIdle(this->weak_from_this(), loop_);
    auto self = this->shared_from_this();
    if (kTls && answered_ == 0) {
      Socket().async_wait(tcp::socket::wait_read, [self](error_code error) { self->OnFirstByte(error, 0); });
    } else {
      stream_.async_read_some(asio::buffer(first_bytes_),
                              [self](error_code error, std::size_t size) { self->OnFirstByte(error, size); });
    }
  }

  void OnFirstByte(error_code error, std::size_t size) {
    idle_ = false;
    core_.places.Unmark(idle_key_);
    if (error || closed_) return Close();
    first_size_ = size;
    // Waiting for a place has no deadline: the wait is for the server.
    SetDeadline(Clock::now() + kNoDeadline);
    if (core_.TakePlace(this->weak_from_this(), loop_)) OnPlace();
  }

  // With a place: the read buffer, and the request from the bytes that came.
  void ReadRequest() {
    buffer_ = loop_.TakeBuffer(core_.settings.head.head_bytes + kReadChunk);
    std::copy(first_bytes_.begin(), first_bytes_.begin() + static_cast<std::ptrdiff_t>(first_size_), buffer_.begin());
    begin_ = 0;
    end_ = first_size_;
    first_size_ = 0;
    SetDeadline(Clock::now() + core_.settings.read_timeout);
    if (kTls && answered_ == 0) return Handshake();
    if (end_ == 0) return ReadMore();
    BeginRequest();
    Parse();
  }

  void Handshake() {
    if constexpr (kTls) {
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](error_code error) {
        if (error) return self->Close();
        self->ReadMore();
      });
    }
  }

  tcp::socket& Socket() {
    if constexpr (kTls) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  // The timer waits for the earliest deadline it was given; when it fires
  // before the current one (which moved later) it waits again. So moving a
  // deadline later costs nothing.
  void SetDeadline(Clock::time_point deadline) {
    deadline_ = deadline;
    if (timer_waiting_ && timer_.expiry() <= deadline) return;
    timer_waiting_ = true;
    timer_.expires_at(deadline);
    timer_.async_wait([self = this->shared_from_this()](error_code error) { self->OnTimer(error); });
  }

  void OnTimer(error_code error) {
    if (error == asio::error::operation_aborted || closed_) return;
    timer_waiting_ = false;
    if (Clock::now() < deadline_) return SetDeadline(deadline_);
    timed_out_ = true;
    error_code ignored;
    Socket().cancel(ignored);
  }

  void ReadMore() {
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ == buffer_.size()) {
      std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), buffer_.begin() + static_cast<std::ptrdiff_t>(end_),
                buffer_.begin());
      end_ -= begin_;
      begin_ = 0;
    }
    // The reader refuses a head before it fills the buffer; this stays a
    // refusal should the limits and the buffer ever disagree.
    if (end_ == buffer_.size()) return Answer(Refusal(431, "the request head is too large"));
    stream_.async_read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
                            [self = this->shared_from_this()](error_code error, std::size_t size) {
                              self->OnRead(error, size);
                            });
  }

  void OnRead(error_code error, std::size_t size) {
    if (error) {
      if (timed_out_ && phase_ == Phase::kReading) {
        return Answer(Refusal(408, "the request did not arrive within the read timeout"));
      }
      return Close();
    }
    if (phase_ == Phase::kIdle) BeginRequest();
    end_ += size;
    Parse();
  }

  void BeginRequest() {
    phase_ = Phase::kReading;
    start_ = Clock::now();
    SetDeadline(start_ + core_.settings.read_timeout);
  }

  void Parse() {
    while (true) {
      std::size_t taken = 0;
      RequestReader::Progress progress = reader_.Read({buffer_.data() + begin_, end_ - begin_}, &taken);
      begin_ += taken;
      switch (progress) {
        case RequestReader::Progress::kNeedMore:
          return ReadMore();
        case RequestReader::Progress::kRefused:
          return Answer(reader_.status() == 413 ? TooLarge() : Refusal(reader_.status(), reader_.reason()));
        case RequestReader::Progress::kDone:
          return Dispatch();
        case RequestReader::Progress::kHead:
          if (!AdmitHead()) return;
          break;
      }
    }
  }

  // After the head: a refusal, or the body to read (true).
  bool AdmitHead() {
    HttpRequest& request = reader_.request();
    HttpResponse refusal;
    route_ = core_.routes.Admit(request, core_.stopping, &refusal);
    if (route_ == nullptr) {
      Answer(std::move(refusal));
      return false;
    }
    if (request.content_length && *request.content_length > core_.settings.max_body) {
      Answer(TooLarge());
      return false;
    }
    if (reader_.LimitBody(core_.settings.max_body)) {
      Dispatch();
      return false;
    }
    if (begin_ == end_ && request.Field("Expect") == "100-continue") {
      asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self = this->shared_from_this()](error_code error, std::size_t) {
                          if (error) return self->Close();
                          self->ReadMore();
                        });
      return false;
    }
    return true;
  }

  HttpResponse Refusal(int status, const std::string& reason) {
    HttpResponse response;
    Refuse(response, status, reason);
    return response;
  }

  HttpResponse TooLarge() {
    return Refusal(413, "the body is larger than the limit of " + std::to_string(core_.settings.max_body) + " bytes");
  }

  void Dispatch() {
    phase_ = Phase::kAnswering;
    SetDeadline(Clock::now() + kNoDeadline);
    if (route_->runs == Routes::Runs::kOnLoop) return Answer(Handled(*route_, reader_.request()));
    core_.slots.Post([self = this->shared_from_this(), work = asio::make_work_guard(loop_.context)]() mutable {
      HttpResponse response = Handled(*self->route_, self->reader_.request());
      Loop& loop = self->loop_;
      // The loop, not this slot, drops the connection's last reference.
      asio::post(loop.context, [self = std::move(self), response = std::move(response)]() mutable {
        self->Answer(std::move(response));
      });
    });
  }

  void Answer(HttpResponse response) {
    HttpRequest& request = reader_.request();
    request.peer = peer_;
    request.start = start_;
    response_ = std::move(response);
    core_.routes.AddReplyFields(request, response_);
    close_after_ = response_.close || response_.status >= 400 || !request.keep_alive || core_.stopping ||
                   (response_.source != nullptr && request.version == 10);
    head_ = ReplyHead(response_, close_after_, request.version);
    bool with_body = request.method != "HEAD";
    if (response_.source != nullptr && with_body) return WriteStreamed();
    response_.source.reset();
    std::array<asio::const_buffer, 2> parts = {asio::buffer(head_),
                                               with_body ? asio::buffer(response_.body) : asio::const_buffer()};
    // Recorded as it leaves, so that a client that has read it finds it
    // logged and counted.
    core_.recorder(request, response_);
    phase_ = Phase::kWriting;
    asio::async_write(stream_, parts, WaitTimed(), [self = this->shared_from_this()](error_code error, std::size_t) {
      self->Written(error);
    });
  }

  // The completion condition of a reply's write: each wait to write, from
  // the start and after every piece the peer took, has the write timeout of
  // its own, so a client that keeps reading keeps its reply however long it
  // is, and one that stops is cut. The write's handler keeps the connection.
  auto WaitTimed() {
    return [this](const error_code& error, std::size_t) -> std::size_t {
      if (error) return 0;
      SetDeadline(Clock::now() + core_.settings.write_timeout);
      return kWritePiece;
    };
  }

  // A body made while it is written: the head, then each piece its source
  // makes once the one before has been written, in a chunk of its own. It
  // is recorded when it ends, with the bytes it had, however it ends.
  void WriteStreamed() {
    phase_ = Phase::kWriting;
    piece_.reserve(2 * kWritePiece);
    asio::async_write(stream_, asio::buffer(head_), WaitTimed(), [self = this->shared_from_this()](error_code error, std::size_t) {
      if (error) return self->StreamEnded(error);
      self->WriteNextPiece();
    });
  }

  void WriteNextPiece() {
    piece_.clear();
    bool failed = false;
    const bool chunked = reader_.request().version != 10;
    if (!response_.source->Next(&piece_, &failed)) {
      if (failed) close_after_ = true;
      if (failed || !chunked) return StreamEnded(error_code());
      StreamEnded(error_code(), /*written=*/false);
      return asio::async_write(stream_, asio::buffer(kLastChunk, sizeof kLastChunk - 1), WaitTimed(),
                               [self = this->shared_from_this()](error_code error, std::size_t) { self->Written(error); });
    }
    response_.streamed_bytes += piece_.size();
    chunk_line_ = chunked ? ChunkLine(piece_.size()) : std::string();
    std::array<asio::const_buffer, 3> parts = {asio::buffer(chunk_line_), asio::buffer(piece_),
                                               asio::buffer(kChunkEnd, chunked ? sizeof kChunkEnd - 1 : 0)};
    asio::async_write(stream_, parts, WaitTimed(), [self = this->shared_from_this()](error_code error, std::size_t) {
      if (error) return self->StreamEnded(error);
      self->WriteNextPiece();
    });
  }

  // Records the streamed reply and releases its source (the plug-in's
  // reply with it); then, when `written`, ends its write.
  void StreamEnded(error_code error, bool written = true) {
    core_.recorder(reader_.request(), response_);
    response_.source.reset();
    std::string().swap(piece_);
    if (written) Written(error);
  }

  static std::string ChunkLine(std::size_t size) {
    char line[24];
    const int length = std::snprintf(line, sizeof line, "%zx\r\n", size);
    return std::string(line, static_cast<std::size_t>(length));
  }

  void Written(error_code error) {
    ++answered_;
    if (error || close_after_) return Linger();
    reader_.Start();
    response_ = HttpResponse();
    phase_ = Phase::kIdle;
    if (begin_ != end_) {
      BeginRequest();
      return Parse();
    }
    holds_place_ = false;
    core_.places.Release();
    WaitForFirstByte(core_.settings.keep_alive_timeout);
  }

  // The write side ends; what the peer still sends is dropped a while.
  void Linger() {
    phase_ = Phase::kClosing;
    error_code ignored;
    Socket().shutdown(tcp::socket::shutdown_send, ignored);
    SetDeadline(Clock::now() + kLingerTime);
    Drain();
  }

  void Drain() {
    Socket().async_read_some(asio::buffer(buffer_), [self = this->shared_from_this()](error_code error, std::size_t size) {
      self->drained_ += size;
      if (error || self->drained_ >= kLingerBytes) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    timer_.cancel();
    Socket().close(ignored);
  }

  HttpEngine::Core& core_;
  Loop& loop_;
  Stream stream_;
  asio::steady_timer timer_;
  RequestReader reader_;
  std::vector<char> buffer_;  // empty while idle
  std::size_t begin_ = 0;     // the bytes read and not yet taken by the reader
  std::size_t end_ = 0;
  std::array<char, kFirstBytes> first_bytes_;  // what an idle connection read
  std::size_t first_size_ = 0;
  bool idle_ = false;
  ConnectionPlaces::IdleKey idle_key_ = 0;
  bool holds_place_ = false;
  std::string peer_;
  Phase phase_ = Phase::kIdle;
  Clock::time_point start_;
  Clock::time_point deadline_;
  bool timer_waiting_ = false;
  bool timed_out_ = false;
  bool closed_ = false;
  bool close_after_ = false;
  const Routes::Route* route_ = nullptr;
  HttpResponse response_;
  std::string head_;
  std::string chunk_line_;  // of the piece being written
  std::string piece_;       // of a streamed body
  std::size_t drained_ = 0;
  std::size_t answered_ = 0;  // replies written
};

}  // namespace

HttpEngine::Core::Core(const EngineSettings& engine_settings, const Routes& route_table, QuerySlots& query_slots,
                       ReplyRecorder reply_recorder)
    : settings(engine_settings),
      routes(route_table),
      slots(query_slots),
      recorder(std::move(reply_recorder)),
      places(engine_settings.connections, engine_settings.idle_connections),
      loops_([&] {
        std::vector<std::unique_ptr<Loop>> loops;
        for (int i = 0; i < std::max(1, engine_settings.io_threads); ++i) loops.push_back(std::make_unique<Loop>());
        return loops;
      }()),
      acceptor_(loops_.front()->context),
      accept_pause_(loops_.front()->context) {}

int HttpEngine::Core::Bind(const std::string& host, int port, std::string* problem) {
  error_code error;
  tcp::resolver resolver(loops_.front()->context);
  auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
  if (error || endpoints.empty()) {
    *problem = "the address does not resolve";
    return -1;
  }
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  // SO_REUSEADDR allows a restart while old connections linger; unlike
  // SO_REUSEPORT it lets no second server take a share of the clients.
  if (!acceptor_.open(endpoint.protocol(), error) &&
      !acceptor_.set_option(tcp::acceptor::reuse_address(true), error) && !acceptor_.bind(endpoint, error) &&
      !acceptor_.listen(tcp::acceptor::max_listen_connections, error)) {
    return acceptor_.local_endpoint().port();
  }
  *problem = error.message();
  return -1;
}

void HttpEngine::Core::Accept() {
  Loop& loop = *loops_[next_loop_++ % loops_.size()];
  acceptor_.async_accept(loop.context, [this, &loop](error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (error) return AcceptLater(error);
    StartOn(loop, std::move(socket));
    Accept();
  });
}

// Out of descriptors, the oldest idle connections give theirs up and the
// listener accepts again once they are closed; any other failure (or none
// idle) pauses the listener a while.
void HttpEngine::Core::AcceptLater(error_code error) {
  bool out_of_descriptors = error == boost::system::errc::too_many_files_open ||
                            error == boost::system::errc::too_many_files_open_in_system;
  if (out_of_descriptors &&
      places.CloseOldest(kClosedForDescriptors, [this] { asio::post(loops_.front()->context, [this] { Accept(); }); })) {
    return;
  }
  accept_pause_.expires_after(kAcceptPause);
  accept_pause_.async_wait([this](error_code paused) {
    if (!paused) Accept();
  });
}

bool HttpEngine::Core::TakePlace(const std::weak_ptr<ConnectionBase>& connection, Loop& loop) {
  return places.Take([this, connection, &loop] {
    asio::post(loop.context, [this, connection] {
      if (std::shared_ptr<ConnectionBase> alive = connection.lock()) return alive->OnPlace();
      places.Release();  // it ended while it waited: the place goes on
    });
  });
}

ConnectionPlaces::IdleKey HttpEngine::Core::MarkIdle(const std::weak_ptr<ConnectionBase>& connection, Loop& loop) {
  return places.MarkIdle([connection, &loop](ConnectionPlaces::Callback then) {
    asio::post(loop.context, [connection, then = std::move(then)] {
      if (std::shared_ptr<ConnectionBase> alive = connection.lock()) alive->CloseIdle();
      if (then) then();
    });
  });
}

void HttpEngine::Core::StartOn(Loop& loop, tcp::socket socket) {
  asio::post(loop.context, [this, &loop, socket = std::move(socket)]() mutable {
    if (settings.tls != nullptr) {
      std::make_shared<Connection<asio::ssl::stream<tcp::socket>>>(*this, loop, std::move(socket), *settings.tls)
          ->Start();
    } else {
      std::make_shared<Connection<tcp::socket>>(*this, loop, std::move(socket))->Start();
    }
  });
}


void HttpEngine::Core::Run() {
  Accept();
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < loops_.size(); ++i) others.emplace_back([this, i] { loops_[i]->context.run(); });
  loops_.front()->context.run();
  for (std::thread& thread : others) thread.join();
}

// On the acceptor's loop: no connection is accepted or waits for a place
// after it. The waiting ones get theirs posted to their loops before the
// stop is, so that no loop ends before it has started them.
void HttpEngine::Core::Stop() {
  stopping = true;
  asio::post(loops_.front()->context, [this] {
    error_code ignored;
    acceptor_.close(ignored);
    accept_pause_.cancel();
    places.OpenAll();
    for (std::unique_ptr<Loop>& loop : loops_) {
      asio::post(loop->context, [&loop = *loop] {
        std::vector<ConnectionBase*> connections(loop.connections.begin(), loop.connections.end());
        for (ConnectionBase* connection : connections) connection->OnStop();
        loop.work.reset();
      });
    }
  });
}

HttpEngine::HttpEngine(const EngineSettings& settings, const Routes& routes, QuerySlots& slots, ReplyRecorder recorder)
    : core_(std::make_unique<Core>(settings, routes, slots, std::move(recorder))) {}

HttpEngine::~HttpEngine() = default;

int HttpEngine::Bind(const std::string& host, int port, std::string* problem) { return core_->Bind(host, port, problem); }

void HttpEngine::Run() { core_->Run(); }

void HttpEngine::Stop() { core_->Stop(); }

}  // namespace brixa::host
