// The OpenAPI 3.1 document of brixa-host serve as it runs (GET
// /openapi.json): its paths, the request body of /query with the query
// names that serve lets run, the three reply formats and their schemas, and
// the bearer scheme when tokens are in force.
#ifndef BRIXA_HOST_SERVE_OPENAPI_H_
#define BRIXA_HOST_SERVE_OPENAPI_H_

#include <string>
#include <vector>

#include "host/commands/json.h"

namespace brixa::host {

// What the document says of this server.
struct OpenApiFacts {
  std::string version;                   // brixa-host's
  std::vector<std::string> query_names;  // UTF-8: the names serve lets run, the instant query's included
  bool tokens = false;                   // the token-guarded paths need a bearer token
};

Json OpenApiDocument(const OpenApiFacts& facts);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_OPENAPI_H_
