// The OpenAPI 3.1 document of brixa-host serve as it runs (GET
// /openapi.json): where it answers, its paths and their operations, the
// request body of /query and the template queries over GET with the query
// names that serve lets run, an example request of a real template (and of
// the instant query when it may run), the three reply formats and their
// schemas, and the bearer scheme when tokens are in force. Every operation
// has its operationId, its refusals and its security, so that API linters
// and explorers take the document as it is.
#ifndef BRIXA_HOST_SERVE_OPENAPI_H_
#define BRIXA_HOST_SERVE_OPENAPI_H_

#include <optional>
#include <string>
#include <vector>

#include "host/commands/json.h"

namespace brixa::host {

// A template for the examples: its name and the request attributes that its
// text uses (kTemplateAttributes, template_request.h), UTF-8.
struct OpenApiExample {
  std::string name;
  std::vector<std::string> attributes;
};

// What the document says of this server. Texts are UTF-8.
struct OpenApiFacts {
  std::string version;                  // brixa-host's
  std::string server_url;               // "http://127.0.0.1:8080", or --public-url's
  std::vector<std::string> templates;   // the template names that serve lets run
  bool instant_query = false;           // whether the instant query may run
  bool tokens = false;                  // the token-guarded paths need a bearer token
  std::optional<OpenApiExample> example;
};

Json OpenApiDocument(const OpenApiFacts& facts);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_OPENAPI_H_
