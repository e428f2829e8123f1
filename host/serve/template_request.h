// A template query asked for over GET, for programs that can only fetch a
// URL (a spreadsheet's "data from web", pandas.read_csv):
//   GET /query/NAME?combiId=11&queryCondition=...&format=csv
// becomes the request element that a POST of /query would carry,
//   <q queryName="NAME" queryCondition="..." combiId="11"/>
// in the plug-in's GBK. The name is the rest of the path, the element's
// attributes and the request fields (http_query.h) come from the query
// string; all are UTF-8, percent-decoded here alone. A template query only:
// the instant query, whose condition is a whole statement, runs over POST.
// Pure; safe on any thread.
#ifndef BRIXA_HOST_SERVE_TEMPLATE_REQUEST_H_
#define BRIXA_HOST_SERVE_TEMPLATE_REQUEST_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/serve/http_query.h"

namespace brixa::host {

// The path below which a template query is asked for by name.
inline constexpr char kTemplatePathPrefix[] = "/query/";

struct TemplateRequest {
  std::string gbk_name;  // the query name
  std::string in_param;  // the request element, GBK
  RequestFields fields;
};

// The attributes of the request element that the query string may set: the
// three numbers as 32-bit decimal integers, and the condition, empty when
// not given.
inline constexpr const char* kTemplateAttributes[] = {"queryCondition", "schemaId", "operatorNo", "combiId"};

// The attributes that a template's text (GBK) uses: those whose
// placeholder it holds ("${condition}" for queryCondition, "${combiId}" for
// combiId...), letter case ignored as the plug-in ignores it, in the order
// of kTemplateAttributes.
std::vector<std::string> AttributesOfTemplate(std::string_view gbk_text);

// The request of `target` ("/query/%E7%BB%84...?combiId=11"): 0, or the
// status of its refusal with the reason (UTF-8) in *problem: 400 for a
// malformed escape, a field given twice, an unknown field, a number that is
// not a 32-bit integer, a text that is not valid UTF-8 or has no GBK form,
// or a NUL byte; 403 for the instant query.
int ParseTemplateRequest(std::string_view target, TemplateRequest* request, std::string* problem);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_TEMPLATE_REQUEST_H_
