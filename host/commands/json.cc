/*
 * Dumps a document without indentation, so the only line break is the one added at the end.
 */
#include "host/commands/json.h"

namespace brixa::host {

std::string JsonLine(const Json& document) {
  return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace brixa::host
