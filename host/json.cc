/*
 * Builds a JSON object as text: each Add method renders its value and passes it to AddRaw, which
 * appends it to the shared fields_ string. The braces are added only by str(), so fields can still
 * be added after the text was read.
 */
#include "host/json.h"

#include <cstdio>

namespace brixa::host {
namespace {

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

JsonObject& JsonObject::AddText(std::string_view key, std::string_view text) { return AddRaw(key, Quoted(text)); }

JsonObject& JsonObject::AddInteger(std::string_view key, int64_t value) {
  return AddRaw(key, std::to_string(value));
}

JsonObject& JsonObject::AddNumber(std::string_view key, double value, int decimals) {
  char number[64];
  std::snprintf(number, sizeof number, "%.*f", decimals, value);
  return AddRaw(key, number);
}

// Takes the nested object's text as it is now; fields added to it later do not appear here.
JsonObject& JsonObject::AddObject(std::string_view key, const JsonObject& object) {
  return AddRaw(key, object.str());
}

// The value is inserted unescaped, so it must already be JSON. A repeated key is written again,
// not replaced.
JsonObject& JsonObject::AddRaw(std::string_view key, const std::string& value) {
  if (!fields_.empty()) fields_ += ",";
  fields_ += Quoted(key) + ":" + value;
  return *this;
}

}  // namespace brixa::host
