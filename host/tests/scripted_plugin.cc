/*
 * Starts the plug-in once over a scripted query library, on the first call of Get, and reads back
 * the statements it sent. The configuration file and the working directory are in place before the
 * plug-in is loaded. Failed checks in the constructor count against whichever test calls Get
 * first.
 */
#include "scripted_plugin.h"

#include <gtest/gtest.h>

#include "host/commands/templates.h"
#include "process/process.h"
#include "support/fixtures.h"

namespace brixa::host {

ScriptedPlugin& ScriptedPlugin::Get() {
  // Never destroyed: the plug-in keeps the host objects for the process.
  static ScriptedPlugin* instance = new ScriptedPlugin();
  return *instance;
}

ScriptedPlugin::ScriptedPlugin() {
  folder_.Write("if-config.xml", "<if-config><db><dbname>templates-db</dbname><username>u</username>"
                                 "<password>p</password></db></if-config>");
  EXPECT_TRUE(ChangeDirectory(folder_.path()));
  EXPECT_TRUE(library_.loaded());
  EXPECT_TRUE(plugin_.Load(testing::PluginPath())) << plugin_.error();
  plugin_.Start();
  // Two replies for the bootstrap that the look-up below sets off: a failure, then a packet with
  // one row. The reset afterwards drops these calls from the record.
  library_.Script("fetchSql", -1, "no version here");
  library_.Script("fetchSql", 0, testing::Packet({"N"}, {{"1"}}).c_str());
  ListTemplateNames(plugin_);
  library_.Reset();
}

std::vector<std::string> ScriptedPlugin::Statements() const {
  std::vector<std::string> statements;
  for (const auto& call : library_.Calls()) {
    if (call.entry == "fetchSql") statements.push_back(call.text);
  }
  return statements;
}

}  // namespace brixa::host
