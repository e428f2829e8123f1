// JSON documents of brixa-host (/health, bench --json and the like), built
// with nlohmann-json; members keep the order they are added in.
#ifndef BRIXA_HOST_COMMANDS_JSON_H_
#define BRIXA_HOST_COMMANDS_JSON_H_

#include <nlohmann/json.hpp>

#include <string>

namespace brixa::host {

using Json = nlohmann::ordered_json;

// The document on one line, ended by a line feed. Texts should be UTF-8;
// bytes that are not become U+FFFD instead of failing the whole document.
std::string JsonLine(const Json& document);

}  // namespace brixa::host

#endif  // BRIXA_HOST_COMMANDS_JSON_H_
