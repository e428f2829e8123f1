// brixa_fetch_loop: the peer of the plug-in's small requests. It calls the
// query library's fetchSql directly for the statements a request runs (the
// template lookup, then the query), releasing each answer with deleteP, from
// one or more threads over one connection context, as the plug-in does; it
// prints the figures as one JSON object.
//
//   brixa_fetch_loop --db DBNAME [--threads N] [--requests M] [--warmup W] SQLFILE...
//
// Each SQLFILE holds one statement text, bytes as the plug-in would send
// them (GBK). A request is one fetchSql of every statement in turn.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brixa/query_library.h"
#include "platform/platform.h"

namespace {

struct Options {
  std::string db;
  int threads = 1;
  uint64_t requests = 1000;
  uint64_t warmup = 10;
  std::vector<std::string> files;
};

struct QueryLibrary {
  ConnectDbFn connectDb = nullptr;
  FetchSqlFn fetchSql = nullptr;
  DeletePFn deleteP = nullptr;
};

bool Bind(QueryLibrary* library) {
  brixa::Env* env = brixa::Env::Default();
  std::string error;
  void* handle = env->LoadSharedLibrary(brixa::kQueryLibraryName, &error);
  if (handle == nullptr) {
    std::fprintf(stderr, "brixa_fetch_loop: %s\n", error.c_str());
    return false;
  }
  library->connectDb = reinterpret_cast<ConnectDbFn>(env->FindSymbol(handle, "connectDb"));
  library->fetchSql = reinterpret_cast<FetchSqlFn>(env->FindSymbol(handle, "fetchSql"));
  library->deleteP = reinterpret_cast<DeletePFn>(env->FindSymbol(handle, "deleteP"));
  return library->connectDb != nullptr && library->fetchSql != nullptr && library->deleteP != nullptr;
}

bool ReadStatements(const std::vector<std::string>& files, std::vector<std::string>* statements) {
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    statements->push_back(text.str());
  }
  return true;
}

// Requests taken one at a time from shared counters: the warm-up ones, then
// the counted ones, on the same threads, as a host's threads serve request
// after request (a thread's first big answers also pay for its memory). The
// counted ones start when every thread is done warming up.
class RequestRun {
 public:
  RequestRun(const QueryLibrary& library, int32_t context, const std::vector<std::string>& statements)
      : library_(library), context_(context), statements_(statements) {}

  // The seconds the counted requests took; false when a statement failed.
  bool Run(int threads, uint64_t warmup, uint64_t count, double* elapsed) {
    waiting_ = threads;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) workers.emplace_back([&] { Work(warmup, count); });
    for (std::thread& worker : workers) worker.join();
    *elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return !failed_;
  }

 private:
  void Work(uint64_t warmup, uint64_t count) {
    while (warmed_++ < warmup) Send();
    {
      std::unique_lock<std::mutex> lock(lock_);
      if (--waiting_ == 0) {
        start_ = std::chrono::steady_clock::now();
        all_warm_.notify_all();
      }
      all_warm_.wait(lock, [&] { return waiting_ == 0; });
    }
    while (next_++ < count) Send();
  }

  void Send() {
    for (const std::string& sql : statements_) {
      char* answer = nullptr;
      if (library_.fetchSql(context_, sql.c_str(), &answer) != 0) failed_ = true;
      if (answer != nullptr) library_.deleteP(answer);
    }
  }

  const QueryLibrary& library_;
  const int32_t context_;
  const std::vector<std::string>& statements_;
  std::atomic<uint64_t> warmed_{0};
  std::atomic<uint64_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex lock_;
  std::condition_variable all_warm_;
  int waiting_ = 0;  // guarded by lock_: threads still warming up
  std::chrono::steady_clock::time_point start_;  // written before all_warm_ is signalled
};

int Run(const Options& options) {
  QueryLibrary library;
  std::vector<std::string> statements;
  if (!Bind(&library)) return 2;
  if (!ReadStatements(options.files, &statements)) {
    std::fprintf(stderr, "brixa_fetch_loop: cannot read the statements\n");
    return 2;
  }
  char error[1024] = {};
  const int32_t context = library.connectDb(options.db.c_str(), "", "", error, sizeof error);
  if (context < 0) {
    std::fprintf(stderr, "brixa_fetch_loop: connectDb: %s\n", error);
    return 2;
  }
  double elapsed = 0;
  const bool ok = RequestRun(library, context, statements).Run(options.threads, options.warmup, options.requests,
                                                              &elapsed);
  std::printf("{\"threads\":%d,\"requests\":%llu,\"statements\":%zu,\"elapsed_s\":%.6f,\"requests_per_second\":%.1f}\n",
              options.threads, static_cast<unsigned long long>(options.requests), statements.size(), elapsed,
              static_cast<double>(options.requests) / elapsed);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app("brixa_fetch_loop: fetchSql of a request's statements, directly, in a loop");
  app.add_option("--db", options.db, "the database name, as connectDb reads it")->required();
  app.add_option("--threads", options.threads, "threads calling at once")->check(CLI::PositiveNumber);
  app.add_option("--requests", options.requests, "requests counted, in all threads together");
  app.add_option("--warmup", options.warmup, "requests sent first and not counted");
  app.add_option("statements", options.files, "files, one statement each, run in turn")->required();
  CLI11_PARSE(app, argc, argv);
  return Run(options);
}
