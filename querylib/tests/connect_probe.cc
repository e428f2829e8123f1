// qrydll_connect_probe LIBRARY DBNAME [SQL ...]: loads the query library,
// connects to DBNAME, runs each SQL in turn and prints what that left in
// the process, for tests that must see a process of its own (which
// libraries a connection maps, how it fares when memory runs out). Prints
// "connected" or "refused: MESSAGE", then "answer CODE: TEXT" for every SQL
// (the first 300 bytes of the answer or message, line feeds as spaces),
// then "mapped: FILE" for every file mapped into the process. Exits 2 when
// the library cannot be used.
#include <algorithm>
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

// The first 300 bytes of a text, on one line.
std::string Excerpt(const char* text) {
  std::string excerpt(text != nullptr ? text : "");
  excerpt.resize(std::min<std::size_t>(excerpt.size(), 300));
  std::replace(excerpt.begin(), excerpt.end(), '\n', ' ');
  return excerpt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: qrydll_connect_probe LIBRARY DBNAME [SQL ...]\n";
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
  auto fetch = reinterpret_cast<FetchSqlFn>(env->FindSymbol(library, "fetchSql"));
  auto release = reinterpret_cast<DeletePFn>(env->FindSymbol(library, "deleteP"));
  if (connect == nullptr || disconnect == nullptr || fetch == nullptr || release == nullptr) {
    std::cerr << argv[1] << " lacks connectDb, disConnectDb, fetchSql or deleteP\n";
    return 2;
  }
  char area[1024] = {};
  const int32_t context = connect(argv[2], "", "", area, sizeof area);
  if (context >= 0) {
    std::cout << "connected\n";
  } else {
    std::cout << "refused: " << area << "\n";
  }
  for (int i = 3; context >= 0 && i < argc; ++i) {
    char* answer = nullptr;
    const int32_t code = fetch(context, argv[i], &answer);
    std::cout << "answer " << code << ": " << Excerpt(answer) << std::endl;
    if (answer != nullptr) release(answer);
  }
  for (const std::string& file : MappedFiles()) std::cout << "mapped: " << file << "\n";
  if (context >= 0) disconnect(context);
  return 0;
}
