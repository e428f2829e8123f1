// brixa_test_start_together PLUGIN READY GO REQUEST: a host process that
// loads and starts the plug-in in its current folder, creates the file READY,
// waits until the file GO exists and then sends REQUEST (GBK bytes) as its
// first request, printing the reply. Many of them started at once reach their
// first request, and so the configuration's rewrite, within a millisecond of
// each other. Exit status 0 when the reply holds a row, 1 when it does not,
// 2 when the plug-in cannot be started or GO does not appear within a minute.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/harness/host_objects.h"
#include "host/harness/plugin_host.h"

namespace {

bool WaitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: brixa_test_start_together PLUGIN READY GO REQUEST\n");
    return 2;
  }
  brixa::host::HostObjects objects;
  brixa::host::PluginHost plugin(objects);
  if (!plugin.Load(argv[1])) {
    std::fprintf(stderr, "%s\n", plugin.error().c_str());
    return 2;
  }
  plugin.Start();
  if (plugin.functions().empty()) return 2;
  std::ofstream(argv[2]).close();
  if (!WaitForFile(argv[3])) return 2;
  brixa::host::Request request(argv[4], 0, 0);
  brixa::host::Response response;
  plugin.Call(plugin.functions().front(), request, response);
  std::fwrite(response.out_param().data(), 1, response.out_param().size(), stdout);
  return response.out_param().find("<ROW ") != std::string::npos ? 0 : 1;
}
