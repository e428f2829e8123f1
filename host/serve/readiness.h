// Whether brixa-host serve's plug-in reaches its database, kept so that a
// node whose contexts are all busy stays ready: busy is not down.
//
// Evidence comes from two places: a query that succeeded (NoteAnswered),
// and probes, statements that read no row, run through the plug-in on a
// thread of this class's own. A success no older than `keep` answers
// /ready at once; an older one asks for a probe and, while it runs, the
// last evidence stands. A probe that has not answered within `patience`
// (it waits for a context, or the database is silent) counts as the
// database not answering, unless every context is busy with a statement
// still under its time limit (`busy`). So /ready never waits for a
// statement, and probes never pile up: one runs at a time, and every
// caller that waits for one shares it.
//
// After a failure reply, ProblemAfter runs a probe at once (one that starts
// after the reply) to tell a database that cannot be reached from a
// request the database refused; AwaitAnswering parks a held query until a
// probe finds the database again.
//
// Threading: every method from any thread. Answer never blocks (an event
// loop calls it); ProblemAfter and AwaitAnswering park (query slots).
#ifndef BRIXA_HOST_SERVE_READINESS_H_
#define BRIXA_HOST_SERVE_READINESS_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "brixa/thread_annotations.h"

namespace brixa::host {

class Readiness {
 public:
  using Clock = std::chrono::steady_clock;
  // The problem (UTF-8), or nullopt when the database answered.
  using Probe = std::function<std::optional<std::string>()>;
  // Whether every context runs a statement under its time limit.
  using Busy = std::function<bool()>;
  // Called when the database stops answering (with the problem) and when it
  // answers again (nullopt), with how long the previous state lasted.
  using Change = std::function<void(const std::optional<std::string>& problem, Clock::duration lasted)>;

  struct Settings {
    Clock::duration keep = std::chrono::seconds(1);
    Clock::duration patience = std::chrono::seconds(2);
    // Between two probes of AwaitAnswering.
    Clock::duration retry = std::chrono::milliseconds(250);
  };

  Readiness(Probe probe, Busy busy, Change change, Settings settings);
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // The first probe, on the calling thread (serve's start: the probe also
  // connects the plug-in).
  std::optional<std::string> ProbeHere();
  struct Verdict {
    std::optional<std::string> problem;  // nullopt: ready
    bool busy = false;                   // ready because every context is busy
  };
  // For /ready. Never blocks.
  Verdict Answer();
  // A query's statement succeeded.
  void NoteAnswered();
  // The answer of a probe that started at or after `since`, waiting up to
  // `patience` for it (after which the node is busy or not answering).
  std::optional<std::string> ProblemAfter(Clock::time_point since);
  // Parks until a probe, or a query, finds the database answering (true),
  // or until `deadline` or Stop (false).
  bool AwaitAnswering(Clock::time_point deadline);
  // Wakes every waiter for good and ends the probe thread.
  void Stop();

 private:
  struct Evidence {
    Clock::time_point at;
    std::optional<std::string> problem;
  };

  void RunProbes() EXCLUDES(lock_);
  void Record(Evidence evidence) REQUIRES(lock_);
  void RequestProbeAfter(Clock::time_point since) REQUIRES(lock_);
  // Whether a probe that started at or after `since` has finished.
  bool ProbeDoneSince(Clock::time_point since) const REQUIRES(lock_);
  Verdict Delayed(Clock::time_point now) const REQUIRES(lock_);

  const Probe probe_;
  const Busy busy_;
  const Change change_;
  const Settings settings_;
  mutable Mutex lock_;
  CondVar changed_;
  Evidence last_ GUARDED_BY(lock_){Clock::now(), std::nullopt};
  // The start of the last probe that finished, and of the one running.
  std::optional<Clock::time_point> probe_done_started_ GUARDED_BY(lock_);
  std::optional<Clock::time_point> probe_running_since_ GUARDED_BY(lock_);
  // A probe starting at or after this is asked for.
  std::optional<Clock::time_point> wanted_after_ GUARDED_BY(lock_);
  bool answering_ GUARDED_BY(lock_) = true;
  Clock::time_point state_since_ GUARDED_BY(lock_) = Clock::now();
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread prober_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_READINESS_H_
