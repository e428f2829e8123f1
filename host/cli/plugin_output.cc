#include "host/cli/plugin_output.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "host/cli/startup.h"
#include "host/cli/stdout_pipe.h"

namespace brixa::host {
namespace {

// How long the exit waits for the last texts: the pipe ends when the last
// copy of its writing end closes, and a child process of the plug-in may
// still hold one.
constexpr std::chrono::seconds kDrainBound(2);

// The pipe and its reader. Made once and never destroyed: the reader may
// run until the process ends, and exit() does not wait for threads.
struct Printer {
  StandardOutputPipe pipe;
  HostOptions options;  // keeps a --log file open
  std::FILE* out = nullptr;
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;
};

Printer* g_printer = nullptr;

void PrintTexts(Printer* printer) {
  for (std::string text; printer->pipe.ReadText(&text);) {
    if (text.empty()) continue;
    const std::string printed = RecordStart(printer->options) + PrintedText(text, printer->options.raw);
    std::fwrite(printed.data(), 1, printed.size(), printer->out);
    std::fflush(printer->out);
  }
  std::lock_guard<std::mutex> lock(printer->mutex);
  printer->ended = true;
  printer->ended_signal.notify_all();
}

void DrainAtExit() {
  g_printer->pipe.Restore();
  std::unique_lock<std::mutex> lock(g_printer->mutex);
  g_printer->ended_signal.wait_for(lock, kDrainBound, [] { return g_printer->ended; });
}

}  // namespace

bool PrintPluginOutput(const HostOptions& options) {
  if (g_printer != nullptr) return true;
  auto printer = std::make_unique<Printer>();
  printer->options = options;
  printer->out = LogOutput(options);
  if (!printer->pipe.Redirect()) return false;
  try {
    std::thread(PrintTexts, printer.get()).detach();
  } catch (const std::system_error&) {
    printer->pipe.Restore();
    return false;
  }
  g_printer = printer.release();
  std::atexit(DrainAtExit);
  return true;
}

}  // namespace brixa::host
