#include "host/cli/plugin_output.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "brixa/thread_annotations.h"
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
  Mutex mutex;
  CondVar ended_signal;
  bool ended GUARDED_BY(mutex) = false;
};

Printer* g_printer = nullptr;

void PrintTexts(Printer* printer) {
  for (std::string text; printer->pipe.ReadText(&text);) {
    if (text.empty()) continue;
    const std::string printed = RecordStart(printer->options) + PrintedText(text, printer->options.raw);
    std::fwrite(printed.data(), 1, printed.size(), printer->out);
    std::fflush(printer->out);
  }
  MutexLock lock(printer->mutex);
  printer->ended = true;
  printer->ended_signal.NotifyAll();
}

void DrainAtExit() {
  g_printer->pipe.Restore();
  const CondVar::Clock::time_point deadline = CondVar::Clock::now() + kDrainBound;
  MutexLock lock(g_printer->mutex);
  while (!g_printer->ended && CondVar::Clock::now() < deadline) {
    g_printer->ended_signal.WaitUntil(g_printer->mutex, deadline);
  }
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
