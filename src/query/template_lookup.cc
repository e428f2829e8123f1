/*
 * Builds the look-up text for a template; the name a'b goes in as 'a''b'.
 */
#include "query/template_lookup.h"

namespace brixa {

const char kInstantQueryName[] = "即时查询";

std::string TemplateLookupSql(std::string_view queryName) {
  static constexpr std::string_view kStatement = "select vc_sql_template from tcl_querytemplate where vc_query_name=";
  std::string sql;
  sql.reserve(kStatement.size() + queryName.size() + 2);
  sql.append(kStatement).push_back('\'');
  for (char c : queryName) {
    sql.push_back(c);
    // No second byte of a GBK character is 0x27, so this splits none.
    if (c == '\'') sql.push_back('\'');
  }
  sql.push_back('\'');
  return sql;
}

}  // namespace brixa
