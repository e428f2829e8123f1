/*
 * Drives a plug-in through seven entry points looked up by name. Load stores their addresses in
 * one table, Start makes the startup calls and collects the registered functions, and Call later
 * enters one of those through the address in its record. Load must have succeeded before Start or
 * ReadLibraryVersion, because both call the table's addresses without checking them.
 */
#include "host/harness/plugin_host.h"

#include <cstring>

#include "brixa/host_interfaces.h"
#include "platform/platform.h"

namespace brixa::host {
namespace {

constexpr const char* kEntryNames[7] = {"GetBizFunctionsInfo", "GetLibVersion", "SetIKnown", "OnLoad",
                                        "OnStart",             "OnStop",        "OnUnload"};
// Indexes into kEntryNames and entries_, so the order must match the names. OnStop and OnUnload
// have no enumerator since nothing here calls them, yet Load still requires both.
enum Entry { kGetBizFunctionsInfo, kGetLibVersion, kSetIKnown, kOnLoad, kOnStart };

template <typename Function>
Function As(void* address) {
  return reinterpret_cast<Function>(address);
}

template <typename Field>
Field FieldAt(const unsigned char* record, std::size_t offset) {
  // Copying the bytes avoids reading a field through a pointer of another type or at an unsuitable
  // alignment.
  Field value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

}  // namespace

// Read from the bytes, not through the plug-in's own declaration of the
// record, so that a change of its layout shows here.
RegisteredFunction ReadRegistrationRecord(const unsigned char* record) {
  constexpr std::size_t kPointer = sizeof(void*);
  // With 8-byte pointers the name is at 24, after the entry at 8 and the reserved field at 16.
  const auto* name = FieldAt<const char*>(record, 8 + 2 * kPointer);
  return {FieldAt<int32_t>(record, 0), FieldAt<int32_t>(record, 4), name != nullptr ? name : "",
          FieldAt<void*>(record, 8), FieldAt<int32_t>(record, 8 + kPointer)};
}

bool PluginHost::Load(const std::string& path) {
  std::string reason;
  void* library = Env::Current()->LoadSharedLibrary(path, &reason);
  if (library == nullptr) {
    error_ = "cannot load the plug-in " + path + ": " + reason;
    return false;
  }
  for (int i = 0; i < 7; ++i) {
    entries_[i] = Env::Current()->FindSymbol(library, kEntryNames[i]);
    if (entries_[i] == nullptr) {
      error_ = "the plug-in " + path + " lacks the entry point " + kEntryNames[i];
      return false;
    }
  }
  return true;
}

void PluginHost::Start() {
  As<OnLoadFn>(entries_[kOnLoad])(nullptr);
  As<SetIKnownFn>(entries_[kSetIKnown])(static_cast<IKnown*>(objects_.root()));
  auto get_info = As<GetBizFunctionsInfoFn>(entries_[kGetBizFunctionsInfo]);
  for (int32_t index = 0;; ++index) {
    // Zeroed for each index, so a field the plug-in leaves unset reads as 0 or null, not as the
    // previous function's value.
    alignas(void*) unsigned char record[kRegistrationRecordSize] = {};
    if (get_info(index, reinterpret_cast<BizFunctionInfo*>(record)) == 0) break;
    functions_.push_back(ReadRegistrationRecord(record));
  }
  library_version_ = ReadLibraryVersion();
  As<LifecycleFn>(entries_[kOnStart])();
}

std::string PluginHost::ReadLibraryVersion() const {
  const char* version = As<GetLibVersionFn>(entries_[kGetLibVersion])();
  return version != nullptr ? version : "";
}

int32_t PluginHost::Call(const RegisteredFunction& function, Request& request, Response& response) const {
  auto entry = reinterpret_cast<BizFunction>(function.entry);
  return entry(nullptr, static_cast<RequestUnpacker*>(request.object()),
               static_cast<ResponsePacker*>(response.object()));
}

}  // namespace brixa::host
