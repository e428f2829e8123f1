/*
 * Turns the target of a GET into the request element for the plug-in, or into an HTTP status and a
 * reason. ParseTemplateRequest takes the name from the path, then the request fields out of the
 * query map, and hands what is left to AppendAttributes, which refuses unknown names. Text passes
 * through PluginText before it enters the element, so the element is GBK throughout.
 * AttributesOfTemplate works the other way, finding which attributes a template's text refers to.
 */
#include "host/serve/template_request.h"

#include <algorithm>
#include <map>

#include "brixa/xml_escape.h"
#include "host/cli/charset.h"
#include "host/cli/startup.h"
#include "host/commands/templates.h"

namespace brixa::host {
namespace {

// A query field's text in GBK; false with the reason in *problem.
bool PluginText(const std::string& what, const std::string& utf8, std::string* gbk, std::string* problem) {
  // Replaces the reason with one that names the field at fault.
  if (HoldsNulByte(utf8, problem)) {
    *problem = what + " holds a NUL byte";
    return false;
  }
  Conversion conversion = ToPluginText(Charset::kUtf8, utf8, gbk);
  if (!conversion) *problem = what + " " + FaultText(conversion, Charset::kUtf8);
  return static_cast<bool>(conversion);
}

void AppendAttribute(std::string& element, const char* name, const std::string& gbk_value) {
  element += ' ';
  element += name;
  element += "=\"";
  AppendXmlEscaped(element, gbk_value);
  element += '"';
}

bool IsAttribute(const std::string& name) {
  return std::find(std::begin(kTemplateAttributes), std::end(kTemplateAttributes), name) !=
         std::end(kTemplateAttributes);
}

// The element's attributes after queryName, from the query fields left once
// the request fields are taken.
bool AppendAttributes(const std::map<std::string, std::string>& query, std::string& element, std::string* problem) {
  // Checked before anything is appended, so a misspelt field such as combiID is refused instead of
  // being silently ignored.
  for (const auto& [name, value] : query) {
    if (!IsAttribute(name)) {
      *problem = "unknown query field " + name + " (only " + kRequestFieldNames +
                 ", and queryCondition, schemaId, operatorNo and combiId)";
      return false;
    }
  }
  // Walks the table, not the map, so attributes come out in the table's order whatever order the
  // client used.
  for (const char* name : kTemplateAttributes) {
    const bool condition = name == std::string_view("queryCondition");
    auto field = query.find(name);
    // An absent number is left out, but an absent condition goes on and is written as
    // queryCondition="".
    if (field == query.end() && !condition) continue;
    const std::string value = field == query.end() ? std::string() : field->second;
    int32_t number = 0;
    // The parsed number is only a check; the element gets the client's own text.
    if (!condition && !ParseInt32Field(name, value, &number, problem)) return false;
    std::string gbk;
    if (!PluginText("the query field " + std::string(name), value, &gbk, problem)) return false;
    AppendAttribute(element, name, gbk);
  }
  return true;
}

// The placeholder of an attribute: "${condition}" for queryCondition,
// "${NAME}" for the others.
std::string Placeholder(std::string_view attribute) {
  return "${" + std::string(attribute == "queryCondition" ? "condition" : attribute) + "}";
}

bool HoldsIgnoringCase(std::string_view text, std::string_view part) {
  // Adding on the left avoids an unsigned wrap: with a text of 5 bytes and a part of 12, 12 <= 5
  // fails at once, whereas 5 - 12 would be huge.
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (EqualIgnoringCase(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> AttributesOfTemplate(std::string_view gbk_text) {
  std::vector<std::string> used;
  for (const char* attribute : kTemplateAttributes) {
    if (HoldsIgnoringCase(gbk_text, Placeholder(attribute))) used.emplace_back(attribute);
  }
  return used;
}

// On a refusal *request may be partly filled, so use it only after 0.
int ParseTemplateRequest(std::string_view target, TemplateRequest* request, std::string* problem) {
  std::string_view path = target.substr(0, target.find('?'));
  // Drops the prefix by length without comparing it, so the caller must have matched the path:
  // "/query/AB" leaves "AB". The min keeps a shorter path from being overrun.
  path.remove_prefix(std::min(path.size(), std::string_view(kTemplatePathPrefix).size()));
  std::optional<std::string> name = PercentDecodedPath(path);
  if (!name) {
    *problem = "the query name in the path is malformed";
    return 400;
  }
  if (name->empty()) {
    *problem = "the path names no query: /query/NAME";
    return 400;
  }
  if (!PluginText("the query name", *name, &request->gbk_name, problem)) return 400;
  // Compared after the conversion, because the constant is matched against the GBK form.
  if (request->gbk_name == kInstantQueryName) {
    *problem = "the instant query runs only as POST /query";
    return 403;
  }
  std::map<std::string, std::string> query;
  // The order matters: TakeRequestFields needs the filled map, and AppendAttributes would refuse
  // any request field still in it.
  if (!ParseQueryFields(target, &query, problem) || !TakeRequestFields(&query, &request->fields, problem)) return 400;
  std::string element = "<q";
  AppendAttribute(element, "queryName", request->gbk_name);
  if (!AppendAttributes(query, element, problem)) return 400;
  // For "/query/AB?combiId=11" this gives <q queryName="AB" queryCondition="" combiId="11"/>.
  request->in_param = element + "/>";
  return 0;
}

}  // namespace brixa::host
