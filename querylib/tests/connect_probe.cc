// qrydll_connect_probe LIBRARY DBNAME: loads the query library, connects to
// DBNAME and prints what that left in the process, for tests that must see
// a process of its own (which libraries a connection maps). Prints
// "connected" or "refused: MESSAGE", then "mapped: FILE" for every file
// mapped into the process. Exits 2 when the library cannot be used.
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "brixa/query_library.h"
#include "platform/platform.h"

namespace {

// The files of /proc/self/maps: the last field of the lines that name one.
std::set<std::string> MappedFiles() {
  std::set<std::string> files;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qrydll_connect_probe LIBRARY DBNAME\n";
    return 2;
  }
  brixa::Env* env = brixa::Env::Default();
  std::string error;
  void* library = env->LoadSharedLibrary(argv[1], &error);
  if (library == nullptr) {
    std::cerr << "cannot load " << argv[1] << ": " << error << "\n";
    return 2;
  }
  auto connect = reinterpret_cast<ConnectDbFn>(env->FindSymbol(library, "connectDb"));
  auto disconnect = reinterpret_cast<DisConnectDbFn>(env->FindSymbol(library, "disConnectDb"));
  if (connect == nullptr || disconnect == nullptr) {
    std::cerr << argv[1] << " lacks connectDb or disConnectDb\n";
    return 2;
  }
  char area[1024] = {};
  const int32_t context = connect(argv[2], "", "", area, sizeof area);
  if (context >= 0) {
    std::cout << "connected\n";
  } else {
    std::cout << "refused: " << area << "\n";
  }
  for (const std::string& file : MappedFiles()) std::cout << "mapped: " << file << "\n";
  if (context >= 0) disconnect(context);
  return 0;
}
