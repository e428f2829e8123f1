// The real plug-in over the scripted query library, started once for the
// test program in a folder of its own: what the host's look-ups through the
// plug-in meet. The plug-in keeps its state for the process, so there is one.
#ifndef BRIXA_HOST_TESTS_SCRIPTED_PLUGIN_H_
#define BRIXA_HOST_TESTS_SCRIPTED_PLUGIN_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/harness/host_objects.h"
#include "host/harness/plugin_host.h"
#include "scripted_query_library_client.h"
#include "support/temp_dir.h"

namespace brixa::host {

class ScriptedPlugin {
 public:
  // Started on first use: the bootstrap meets a failing version query and
  // keeps the first connection, which is all a look-up needs.
  static ScriptedPlugin& Get();

  const PluginHost& plugin() const { return plugin_; }
  const testing::ScriptedQueryLibrary& library() const { return library_; }
  // The statements that reached the library since its last reset, in order.
  std::vector<std::string> Statements() const;

 private:
  ScriptedPlugin();

  testing::TempDir folder_;
  testing::ScriptedQueryLibrary library_;
  HostObjects objects_;
  PluginHost plugin_{objects_};
};

// Cases over the scripted plug-in: each starts with a reset library and ends
// checking that the plug-in used it soundly.
class ScriptedPluginTest : public ::testing::Test {
 public:
  static const PluginHost& Plugin() { return ScriptedPlugin::Get().plugin(); }

 protected:
  void SetUp() override { library().Reset(); }
  void TearDown() override {
    EXPECT_THAT(library().Faults(), ::testing::IsEmpty());
    EXPECT_EQ(library().Outstanding(), 0);
  }
  static const testing::ScriptedQueryLibrary& library() { return ScriptedPlugin::Get().library(); }
  static const PluginHost& plugin() { return Plugin(); }
  static std::vector<std::string> Statements() { return ScriptedPlugin::Get().Statements(); }
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_TESTS_SCRIPTED_PLUGIN_H_
