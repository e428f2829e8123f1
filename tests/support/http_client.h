// A blocking HTTP/1.1 client for the tests of brixa-host serve (Linux),
// over Boost.Beast: one kept-alive connection to a loopback server, each
// request sent and its whole reply read within a timeout.
#ifndef BRIXA_TESTS_SUPPORT_HTTP_CLIENT_H_
#define BRIXA_TESTS_SUPPORT_HTTP_CLIENT_H_

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brixa::testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  // The first field of that name (letter case ignored); empty when none.
  std::string Field(const std::string& name) const;
};

class HttpClient {
 public:
  // "HOST:PORT" of a loopback server.
  explicit HttpClient(const std::string& address, std::chrono::seconds timeout = std::chrono::seconds(60));
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;

  // The reply, or nullopt when the server could not be reached or did not
  // answer within the timeout (the connection is opened again next time).
  std::optional<HttpReply> Get(const std::string& target, const std::map<std::string, std::string>& fields = {});
  std::optional<HttpReply> Post(const std::string& target, const std::string& body, const std::string& content_type,
                                const std::map<std::string, std::string>& fields = {});

 private:
  struct Connection;
  std::optional<HttpReply> Send(const std::string& method, const std::string& target, const std::string& body,
                                const std::map<std::string, std::string>& fields);

  std::string host_;
  std::string port_;
  std::chrono::seconds timeout_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_SUPPORT_HTTP_CLIENT_H_
