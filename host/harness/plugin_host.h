// Hosting a plug-in the way the host server does: load it, find its seven
// entry points, hand it the host's root object and read its table of
// business functions.
#ifndef BRIXA_HOST_HARNESS_PLUGIN_HOST_H_
#define BRIXA_HOST_HARNESS_PLUGIN_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/harness/host_objects.h"

namespace brixa::host {

// One business function as the plug-in registered it.
struct RegisteredFunction {
  int32_t number = 0;
  int32_t version = 0;
  std::string name;
  void* entry = nullptr;
  int32_t reserved = 0;
};

// The registration record as the host server reads it, by byte offset: the
// function number at 0, the version at 4, the entry at 8, the reserved field
// at 8 + P and the name at 8 + 2P, where P is the size of a pointer; 20 bytes
// on the 32-bit host (offsets 0, 4, 8, 12, 16).
constexpr std::size_t kRegistrationRecordSize = 8 + 3 * sizeof(void*);
// The function that `record`, filled by GetBizFunctionsInfo, describes.
RegisteredFunction ReadRegistrationRecord(const unsigned char* record);

// A loaded plug-in. The library is never unloaded, as in the real host.
class PluginHost {
 public:
  explicit PluginHost(HostObjects& objects) : objects_(objects) {}

  // Loads the plug-in and binds its entry points; false with a reason in
  // error() when the library cannot be loaded or lacks an entry point.
  bool Load(const std::string& path);
  // OnLoad, SetIKnown, GetBizFunctionsInfo from index 0 until it answers 0,
  // GetLibVersion and OnStart, in this order.
  void Start();
  // GetLibVersion alone, on a loaded plug-in that need not be started.
  std::string ReadLibraryVersion() const;

  const std::vector<RegisteredFunction>& functions() const { return functions_; }
  const std::string& library_version() const { return library_version_; }
  const std::string& error() const { return error_; }

  // Calls a registered business function with a request and a response.
  int32_t Call(const RegisteredFunction& function, Request& request, Response& response) const;

 private:
  HostObjects& objects_;
  std::string error_;
  void* entries_[7] = {};
  std::vector<RegisteredFunction> functions_;
  std::string library_version_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_HARNESS_PLUGIN_HOST_H_
