// The query templates of the table tcl_querytemplate, read through the
// plug-in's own connection: each look-up is an instant query sent through
// brixa_query, and the DATAPACKET reply is read back. So the listing comes
// from whatever database and backend the plug-in itself reaches. Texts are
// GBK. Safe from any thread on which the plug-in may be called.
#ifndef BRIXA_HOST_COMMANDS_TEMPLATES_H_
#define BRIXA_HOST_COMMANDS_TEMPLATES_H_

#include <optional>
#include <string>
#include <vector>

#include "host/harness/plugin_host.h"
#include "query/template_lookup.h"

namespace brixa::host {

// What a look-up got: the message of the plug-in's failure reply (or a
// reason of our own when the reply could not be read), else the values.
struct TemplateLookup {
  std::optional<std::string> failure;
  std::vector<std::string> values;
};

// The query names, in the database's order of the names.
TemplateLookup ListTemplateNames(const PluginHost& plugin);

// The stored text of one template as the only value, or no value when the
// table has no row or an empty text for the name (the plug-in then refuses
// the name as well). The plug-in's own look-up statement; of several rows
// the first wins, as in the plug-in.
TemplateLookup ReadTemplateText(const PluginHost& plugin, const std::string& name);

// Whether the plug-in reaches its database: a statement that reads no row
// of tcl_querytemplate, run through brixa_query (the first one connects).
// The failure reply's message (GBK), or nullopt when it ran.
std::optional<std::string> DatabaseProblem(const PluginHost& plugin);

// The request of an instant query (kInstantQueryName) for `statement`: the
// statement as the queryCondition attribute, escaped for XML.
std::string InstantQueryRequest(const std::string& statement);

}  // namespace brixa::host

#endif  // BRIXA_HOST_COMMANDS_TEMPLATES_H_
