// brixa-host bench: many requests from many host threads, with figures at
// the end and a check that every reply belongs to its own request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/cli/charset.h"
#include "host/cli/command.h"
#include "host/cli/startup.h"
#include "host/commands/bench_report.h"
#include "host/commands/bench_requests.h"
#include "host/commands/reply.h"
#include "process/cli_status.h"
#include "process/process.h"

namespace brixa::host {
namespace {

using Clock = std::chrono::steady_clock;

// The initial values are the defaults that AddBenchCommand gives to the parser. The parser's
// options refer to these fields, so the struct must stay in place until the parse is over.
struct BenchOptions {
  HostOptions host;
  int threads = 1;
  uint64_t requests = 1000;
  uint64_t warmup = 10;
  bool json = false;
  std::vector<std::string> texts;
};

// What one thread saw; the threads' tallies are merged at the end.
struct Tally {
  // One entry for each request the thread finished, so the merged list has as many entries as the
  // phase had requests.
  std::vector<int64_t> latencies_ns;
  uint64_t reply_bytes = 0;
  uint64_t failures = 0;
  uint64_t misattributed = 0;

  // Latencies are appended thread by thread, so the merged list is in no order of time or size
  // until Summarize sorts it.
  void Add(const Tally& other) {
    latencies_ns.insert(latencies_ns.end(), other.latencies_ns.begin(), other.latencies_ns.end());
    reply_bytes += other.reply_bytes;
    failures += other.failures;
    misattributed += other.misattributed;
  }
};

// A run of `count` requests from sequence number `first_seq` on, which the
// threads take one at a time.
struct Phase {
  uint64_t first_seq;
  uint64_t count;
  // The next free index, not a sequence number. It ends above count, because each thread learns
  // that the work is over by taking one index too many.
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> done{0};
};

class Bench {
 public:
  Bench(const PluginHost& plugin, BenchRequests& requests, int threads)
      : plugin_(plugin), requests_(requests), threads_(threads) {}

  // Runs a phase on all threads; the elapsed time runs from the start of
  // the threads to the end of the last request.
  // When the system cannot start all threads, those started stop after
  // their current request, *refusal says why, and the tally is empty.
  Tally Run(Phase& phase, bool show_progress, double* elapsed_s, std::string* refusal) {
    // The vector gets its full size before any thread starts and never grows, so the reference
    // that each thread holds to its own tally stays valid, and tallying needs no lock.
    std::vector<Tally> tallies(static_cast<std::size_t>(threads_));
    std::vector<std::thread> threads;
    Clock::time_point start = Clock::now();
    // Without this reset the second phase would begin with the first one's end time. A phase of 0
    // requests leaves it at start, which gives an elapsed time of 0.
    last_end_ = start;
    try {
      for (Tally& tally : tallies) threads.emplace_back([&] { Work(phase, tally); });
    } catch (const std::system_error& error) {
      // Every later fetch now yields an index of at least count, so the workers leave their loops.
      // They must be joined before the return, as destroying a joinable std::thread ends the
      // process.
      phase.next = phase.count;
      for (std::thread& thread : threads) thread.join();
      *refusal = "cannot start " + std::to_string(threads_) + " threads (" + std::to_string(threads.size()) +
                 " started): " + error.what();
      return Tally();
    }
    // This blocks until all requests are done, but its sleeps do not lengthen the measured time,
    // which ends at last_end_.
    if (show_progress) ShowProgress(phase);
    for (std::thread& thread : threads) thread.join();
    *elapsed_s = std::chrono::duration<double>(last_end_.load() - start).count();
    Tally total;
    for (const Tally& tally : tallies) total.Add(tally);
    return total;
  }

 private:
  void Work(Phase& phase, Tally& tally) {
    // The atomic increment gives each index to one thread only. With count 3 the indexes 0, 1 and
    // 2 are served, and a thread that draws 3 or more stops.
    for (uint64_t index = phase.next++; index < phase.count; index = phase.next++) {
      uint64_t seq = phase.first_seq + index;
      Request in(requests_.Text(seq), 0, 0, 0, /*keep_history=*/false);
      Response out(/*keep_history=*/false);
      // The request text is built before this reading and the reply is checked after the second
      // one, so the latency covers Call alone.
      Clock::time_point start = Clock::now();
      plugin_.Call(plugin_.functions().front(), in, out);
      Clock::time_point end = Clock::now();
      const std::string& reply = out.out_param();
      tally.latencies_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
      tally.reply_bytes += reply.size();
      tally.failures += IsFailureReply(reply) ? 1 : 0;
      tally.misattributed += requests_.Belongs(seq, reply) ? 0 : 1;
      NoteEnd(end);
      // Counted last, so when done reaches count, each request has been tallied and its end time
      // noted.
      ++phase.done;
    }
  }

  void NoteEnd(Clock::time_point end) {
    // Keeps the latest end time of all threads. A failed exchange reloads last, so the loop stops
    // once another thread has stored a time that is no earlier than end.
    Clock::time_point last = last_end_.load();
    while (last < end && !last_end_.compare_exchange_weak(last, end)) {
    }
  }

  static void ShowProgress(const Phase& phase) {
    // The count is polled, so a finished phase can go unnoticed for up to 200 ms; the line after
    // the loop then prints the full count.
    for (uint64_t done = phase.done; done < phase.count; done = phase.done) {
      PrintProgress(done, phase.count, "");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    PrintProgress(phase.count, phase.count, "\n");
  }

  static void PrintProgress(uint64_t done, uint64_t count, const char* end) {
    std::fprintf(stderr, "\rbench: %llu of %llu requests%s", static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(count), end);
    std::fflush(stderr);
  }

  const PluginHost& plugin_;
  BenchRequests& requests_;
  int threads_;
  std::atomic<Clock::time_point> last_end_{Clock::time_point()};
};

std::vector<std::string> PluginTexts(const BenchOptions& options) {
  std::vector<std::string> texts;
  // One flag serves all arguments, so ReadPluginRequest sees whether an earlier argument already
  // took standard input.
  bool stdin_taken = false;
  for (const std::string& argument : options.texts) {
    std::string text;
    std::string refusal;
    if (!ReadPluginRequest(argument, options.host.raw, &stdin_taken, &text, &refusal)) {
      std::fprintf(stderr, "brixa-host: %s\n", refusal.c_str());
      return {};
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// Log records are counted, not printed: printing would be what the bench
// measures. With --log they are written to its file as well.
HostObjects::Settings CountingHost(const HostOptions& options, std::atomic<uint64_t>& log_lines) {
  HostObjects::Settings settings = options.log ? PrintingHost(options) : HostObjects::Settings();
  settings.keep_history = false;
  // The earlier callback is copied into print before the assignment replaces it. The counter is
  // held by reference and must outlive the settings and whatever uses them.
  settings.on_submit = [&log_lines, print = settings.on_submit](const LogLine& line) {
    ++log_lines;
    if (print) print(line);
  };
  return settings;
}

BenchFigures Figures(const BenchOptions& options, Tally& tally, double elapsed_s, uint64_t log_lines) {
  BenchFigures figures;
  figures.threads = options.threads;
  figures.requests = options.requests;
  figures.warmup = options.warmup;
  figures.elapsed_s = elapsed_s;
  // Summarize sorts the tally's latencies in place, which is why the tally is not const.
  figures.latency = Summarize(tally.latencies_ns);
  figures.reply_bytes = tally.reply_bytes;
  figures.failures = tally.failures;
  figures.misattributed = tally.misattributed;
  figures.log_lines = log_lines;
  return figures;
}

int RunBench(const BenchOptions& options, std::FILE* replies) {
  std::vector<std::string> texts = PluginTexts(options);
  // The parser requires at least one request argument, so an empty list means that one was refused
  // and already reported.
  if (texts.empty()) return kExitUsage;
  // Declared before objects, so that it is destroyed after them and the log callback never refers
  // to a dead counter.
  std::atomic<uint64_t> log_lines{0};
  HostObjects objects(CountingHost(options.host, log_lines));
  PluginHost plugin(objects);
  if (int status = StartPlugin(options.host, plugin)) return status;

  BenchRequests requests(texts);
  Bench bench(plugin, requests, options.threads);
  double elapsed_s = 0;
  std::string refusal;
  // Sequence numbers start at 1 and run on through both phases: with 10 warm-up and 1000 counted
  // requests, the phases cover 1 to 10 and 11 to 1010.
  Phase warmup{1, options.warmup};
  bench.Run(warmup, false, &elapsed_s, &refusal);
  // Lines logged during start-up and warm-up are subtracted from the final count.
  uint64_t lines_before = log_lines;
  Phase measured{1 + options.warmup, options.requests};
  Tally tally = refusal.empty() ? bench.Run(measured, StandardErrorIsTerminal(), &elapsed_s, &refusal) : Tally();
  if (!refusal.empty()) {
    std::fprintf(stderr, "brixa-host: %s\n", refusal.c_str());
    return kExitUsage;
  }

  BenchFigures figures = Figures(options, tally, elapsed_s, log_lines - lines_before);
  std::string report = options.json ? ReportJson(figures) : ReportText(figures);
  if (!WriteOutput(replies, report, "brixa-host", "the report")) return kExitFailure;
  // Failure replies only show in the report; a misattributed reply also changes the exit status.
  return figures.misattributed == 0 ? 0 : kExitFailure;
}

}  // namespace

Command AddBenchCommand(CLI::App& app, std::FILE* replies) {
  // Shared with the returned function, because the options are filled in and used after this
  // function has returned.
  auto options = std::make_shared<BenchOptions>();
  CLI::App* bench = app.add_subcommand("bench", "send many requests from many threads and report the figures");
  AddHostOptions(bench, options->host, true);
  bench->add_option("--threads", options->threads, "host threads calling brixa_query at once")
      ->check(DecimalInteger(1))
      ->capture_default_str();
  bench->add_option("--requests", options->requests, "requests counted, in all threads together")
      ->check(DecimalInteger<uint64_t>(1))
      ->capture_default_str();
  bench->add_option("--warmup", options->warmup, "requests sent first and not counted")
      ->check(DecimalInteger<uint64_t>())
      ->capture_default_str();
  bench->add_flag("--json", options->json, "print the figures as one JSON object");
  bench->add_option("request", options->texts,
                    "request XML, @FILE or -, sent in turn; {seq} becomes each request's sequence number")
      ->required();
  return {bench, [options, replies] { return RunBench(*options, replies); }};
}

}  // namespace brixa::host
