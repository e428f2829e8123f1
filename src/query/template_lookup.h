// The two names by which brixa-host and its tools speak the plug-in's query
// language: the query name whose condition is the statement itself, and the
// statement that looks a query name's template up in tcl_querytemplate.
// The plug-in answers requests with them and the host builds its own
// look-ups with them, so both always send the same text. GBK; pure, safe on
// any thread.
#ifndef BRIXA_QUERY_TEMPLATE_LOOKUP_H_
#define BRIXA_QUERY_TEMPLATE_LOOKUP_H_

#include <string>
#include <string_view>

namespace brixa {

// "即时查询" in GBK, NUL-terminated: defined where the texts are compiled
// as GBK, so that a user compiled otherwise gets the same bytes.
extern const char kInstantQueryName[];

// The look-up statement of a query name's template: the name as an SQL
// character literal, every single quote in it doubled, since the statement
// carries no bound values.
std::string TemplateLookupSql(std::string_view queryName);

}  // namespace brixa

#endif  // BRIXA_QUERY_TEMPLATE_LOOKUP_H_
