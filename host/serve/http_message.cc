/*
 * Splits a request's target at its '?', looks up header fields by name and fills refusals. The
 * lookups return views into the request's own strings, valid only while the request lives
 * unchanged.
 */
#include "host/serve/http_message.h"

#include <algorithm>

namespace brixa::host {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&lower](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string_view HttpRequest::path() const {
  // The view comes first because substr on the std::string itself would make a temporary and leave
  // the result dangling.
  std::string_view all = target;
  return all.substr(0, all.find('?'));
}

std::string_view HttpRequest::query() const {
  std::size_t mark = target.find('?');
  return mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
}

std::string_view HttpRequest::Field(std::string_view name) const {
  for (const HttpField& field : fields) {
    // An absent field and one sent empty look alike here; HasField tells them apart.
    if (SameName(field.first, name)) return field.second;
  }
  return {};
}

bool HttpRequest::HasField(std::string_view name) const {
  return std::any_of(fields.begin(), fields.end(), [name](const HttpField& field) { return SameName(field.first, name); });
}

void Refuse(HttpResponse& response, int status, const std::string& reason) {
  response.status = status;
  response.SetContent(reason + "\n", "text/plain; charset=UTF-8");
  response.close = true;
}

}  // namespace brixa::host
