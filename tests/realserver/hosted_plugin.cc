/*
 * Sets up one hosted plug-in per suite and sends it queries as function calls. Bootstrap fills the
 * static members in order: folder, host objects, plug-in, then the first reply and the log it
 * left. Call and LogTexts work on those members, so they need a completed Bootstrap.
 */
#include "realserver/hosted_plugin.h"

#include "process/process.h"
#include "realserver/plugin_texts.h"
#include "support/fixtures.h"

namespace brixa::testing {

std::string InstantQuery(const std::string& statement) {
  // The statement is pasted in as it stands, so it must already be escaped for a double-quoted XML
  // attribute.
  return "<q queryName=\"即时查询\" queryCondition=\"" + statement + "\"/>";
}

std::string PostgresOdbcDbname(const std::string& port) {
  // The braces keep the ConnSettings value, spaces included, in one piece.
  return "odbc:DRIVER={PostgreSQL ANSI};Server=127.0.0.1;Port=" + port +
         ";Database=brixa;UseDeclareFetch=1;Fetch=1000;ConnSettings={set client_encoding to 'GBK'}";
}

std::unique_ptr<HostFolder> RealServerFolder(const std::string& dbname, const std::string& password) {
  return std::make_unique<HostFolder>(HostConfig(dbname, kReader, password, kRealServerKey),
                        "SQL*Plus: Release 11.2.0.4.0 Production");
}

void HostedPluginSuite::Bootstrap(const std::string& dbname, const std::string& password,
                                  const std::string& first_statement) {
  folder_ = RealServerFolder(dbname, password).release();
  host_ = new host::HostObjects();
  plugin_ = new host::PluginHost(*host_);
  // A failed assertion returns from Bootstrap only, leaving bootstrap_log_ null, which is what
  // ClearHostLog tests for.
  ASSERT_TRUE(plugin_->Load(PluginPath())) << plugin_->error();
  plugin_->Start();
  // The call comes before LogTexts so that the saved log also covers the first request.
  first_reply_ = new std::string(Call(InstantQuery(first_statement)));
  bootstrap_log_ = new std::vector<std::string>(LogTexts());
}

void HostedPluginSuite::TearDownTestSuite() {
  // Deleting is harmless when Bootstrap never ran, since the pointer starts null.
  delete folder_;
  folder_ = nullptr;
}

void HostedPluginSuite::ClearHostLog() const {
  ASSERT_NE(bootstrap_log_, nullptr) << "the suite set-up failed";
  host_->Clear();
}

std::string HostedPluginSuite::Call(const std::string& request) {
  host::Request in(request, 1, 2);
  host::Response out;
  plugin_->Call(plugin_->functions().front(), in, out);
  return out.out_param();
}

std::vector<std::string> HostedPluginSuite::LogTexts() {
  std::vector<std::string> texts;
  for (const auto& line : host_->log_lines()) texts.push_back(line.text);
  return texts;
}

HostFolder* HostedPluginSuite::folder_ = nullptr;
host::HostObjects* HostedPluginSuite::host_ = nullptr;
host::PluginHost* HostedPluginSuite::plugin_ = nullptr;
std::string* HostedPluginSuite::first_reply_ = nullptr;
std::vector<std::string>* HostedPluginSuite::bootstrap_log_ = nullptr;

}  // namespace brixa::testing
