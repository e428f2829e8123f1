// serve's engine with routes of a test's own, on a free loopback port: what
// a handler that throws leaves behind.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/serve/http_engine.h"
#include "support/http_client.h"

namespace brixa::host {
namespace {

// An engine over `routes` with one query slot, serving until the end of the
// case.
class OneSlotServer {
 public:
  explicit OneSlotServer(const Routes& routes)
      : slots_(1), engine_(EngineSettings(), routes, slots_, [](const HttpRequest&, const HttpResponse&) {}) {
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

 private:
  QuerySlots slots_;
  HttpEngine engine_;
  int port_ = 0;
  std::thread loops_;
};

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

}  // namespace
}  // namespace brixa::host
