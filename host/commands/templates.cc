/*
 * Turns each look-up into an instant query and its reply into a list of strings. The three
 * look-ups differ in the statement they hand to FirstColumn, which makes the request, calls the
 * plug-in, reads the reply and fills either failure or values.
 */
#include "host/commands/templates.h"

#include "brixa/xml_escape.h"
#include "host/commands/reply_table.h"

namespace brixa::host {
namespace {

// The first column of the rows that the statement selects.
TemplateLookup FirstColumn(const PluginHost& plugin, const std::string& statement) {
  Request in(InstantQueryRequest(statement), 0, 0, 0, /*keep_history=*/false);
  Response out(/*keep_history=*/false);
  // front() needs a non-empty list, so the plug-in must have been started and have registered a
  // function.
  plugin.Call(plugin.functions().front(), in, out);
  TemplateLookup lookup;
  std::optional<ReplyTable> table = ReadReplyTable(out.out_param());
  if (!table) {
    lookup.failure = "the plug-in's reply is not a DATAPACKET document";
  } else if (table->code != 0) {
    lookup.failure = table->message;
  } else {
    for (const auto& row : table->rows) {
      if (!row.empty()) lookup.values.push_back(row.front());
    }
  }
  return lookup;
}

}  // namespace

std::string InstantQueryRequest(const std::string& statement) {
  std::string request = std::string("<q queryName=\"") + kInstantQueryName + "\" queryCondition=\"";
  AppendXmlEscaped(request, statement);
  return request + "\"/>";
}

TemplateLookup ListTemplateNames(const PluginHost& plugin) {
  return FirstColumn(plugin, "select vc_query_name from tcl_querytemplate order by vc_query_name");
}

TemplateLookup ReadTemplateText(const PluginHost& plugin, const std::string& name) {
  TemplateLookup lookup = FirstColumn(plugin, TemplateLookupSql(name));
  if (lookup.values.size() > 1) lookup.values.resize(1);
  // An empty stored text counts as no template: a list of one empty string becomes an empty list.
  if (!lookup.values.empty() && lookup.values.front().empty()) lookup.values.clear();
  return lookup;
}

std::optional<std::string> DatabaseProblem(const PluginHost& plugin) {
  // The condition 1 = 0 selects nothing, so success is an empty list without a failure.
  return FirstColumn(plugin, "select vc_query_name from tcl_querytemplate where 1 = 0").failure;
}

}  // namespace brixa::host
