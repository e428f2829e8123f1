// One JSON object written field by field, in the order of the calls.
#ifndef BRIXA_HOST_JSON_H_
#define BRIXA_HOST_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace brixa::host {

class JsonObject {
 public:
  // `text` is UTF-8.
  JsonObject& AddText(std::string_view key, std::string_view text);
  JsonObject& AddInteger(std::string_view key, int64_t value);
  // A number written with `decimals` digits after the point.
  JsonObject& AddNumber(std::string_view key, double value, int decimals);
  JsonObject& AddObject(std::string_view key, const JsonObject& object);

  // The object's text, "{...}".
  std::string str() const { return "{" + fields_ + "}"; }

 private:
  JsonObject& AddRaw(std::string_view key, const std::string& value);
  std::string fields_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_JSON_H_
