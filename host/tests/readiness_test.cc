// Readiness over a probe the test holds: /ready's answer never waits for
// it, a probe that does not answer is "busy" only while every context is,
// waiters share one probe, and a held query wakes when the database is
// back. Ordering only: the test releases the probe; no case measures time.
#include "host/serve/readiness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brixa::host {
namespace {

using namespace std::chrono_literals;

// A probe that answers `problem`, each call after the test lets it go when
// `held` (so the test decides when a probe ends).
class HeldProbe {
 public:
  Readiness::Probe AsProbe() {
    return [this] {
      std::unique_lock<std::mutex> guard(lock_);
      ++calls_;
      changed_.notify_all();
      changed_.wait(guard, [this] { return !held_; });
      return problem_;
    };
  }
  void Hold() { Set(true, problem_); }
  void Release(std::optional<std::string> problem) { Set(false, std::move(problem)); }
  int calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  // Parks until `count` probes have begun.
  void AwaitCalls(int count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return calls_ >= count; });
  }

 private:
  void Set(bool held, std::optional<std::string> problem) {
    std::lock_guard<std::mutex> guard(lock_);
    held_ = held;
    problem_ = std::move(problem);
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  std::optional<std::string> problem_;
  int calls_ = 0;
};

struct Changes {
  std::mutex lock;
  std::vector<std::optional<std::string>> seen;
  Readiness::Change AsChange() {
    return [this](const std::optional<std::string>& problem, Readiness::Clock::duration) {
      std::lock_guard<std::mutex> guard(lock);
      seen.push_back(problem);
    };
  }
};

// Evidence goes stale at once and a probe is given up on at once, so that
// every Answer asks for a probe and a running one has taken "too long".
Readiness::Settings Impatient() {
  Readiness::Settings settings;
  settings.keep = 0ms;
  settings.patience = 0ms;
  settings.retry = 0ms;
  return settings;
}

TEST(ReadinessTest, AStuckProbeIsBusyOnlyWhileEveryContextIsBusy) {
  for (bool all_busy : {true, false}) {
    SCOPED_TRACE(all_busy ? "every context busy" : "a context free");
    HeldProbe probe;
    Readiness readiness(probe.AsProbe(), [all_busy] { return all_busy; }, nullptr, Impatient());
    ASSERT_EQ(readiness.ProbeHere(), std::nullopt);
    probe.Hold();
    readiness.Answer();  // asks for a probe, which the test holds
    probe.AwaitCalls(2);
    const Readiness::Verdict verdict = readiness.Answer();
    EXPECT_EQ(verdict.busy, all_busy);
    EXPECT_EQ(verdict.problem.has_value(), !all_busy);
    if (verdict.problem) {
      EXPECT_NE(verdict.problem->find("has not answered a probe"), std::string::npos);
    }
    probe.Release(std::nullopt);
    readiness.Stop();
  }
}

TEST(ReadinessTest, FreshEvidenceAnswersWithoutAProbe) {
  HeldProbe probe;
  Readiness::Settings settings;
  settings.keep = 1h;
  Readiness readiness(probe.AsProbe(), [] { return false; }, nullptr, settings);
  ASSERT_EQ(readiness.ProbeHere(), std::nullopt);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(readiness.Answer().problem, std::nullopt);
  readiness.NoteAnswered();
  EXPECT_EQ(readiness.Answer().problem, std::nullopt);
  EXPECT_EQ(probe.calls(), 1);
}

TEST(ReadinessTest, FailuresThatComeTogetherShareOneProbeThatStartsAfterThem) {
  HeldProbe probe;
  Readiness::Settings settings;
  settings.patience = 1h;  // the test ends the probe
  Readiness readiness(probe.AsProbe(), [] { return false; }, nullptr, settings);
  ASSERT_EQ(readiness.ProbeHere(), std::nullopt);
  probe.Hold();
  const Readiness::Clock::time_point failed = Readiness::Clock::now();
  std::vector<std::optional<std::string>> problems(4);
  std::vector<std::thread> failures;
  for (auto& problem : problems) {
    failures.emplace_back([&readiness, &problem, failed] { problem = readiness.ProblemAfter(failed); });
  }
  probe.AwaitCalls(2);
  probe.Release(std::string("gone"));
  for (std::thread& failure : failures) failure.join();
  for (const auto& problem : problems) EXPECT_EQ(problem, std::optional<std::string>("gone"));
  EXPECT_EQ(probe.calls(), 2);
}

TEST(ReadinessTest, AHeldQueryWakesWhenTheDatabaseAnswersAndTheChangesAreTold) {
  HeldProbe probe;
  Changes changes;
  Readiness::Settings settings;
  settings.patience = 1h;
  settings.retry = 1h;  // no probe after the first: a query's success wakes the waiter
  Readiness readiness(probe.AsProbe(), [] { return false; }, changes.AsChange(), settings);
  ASSERT_EQ(readiness.ProbeHere(), std::nullopt);
  probe.Release(std::string("gone"));
  ASSERT_EQ(readiness.ProblemAfter(Readiness::Clock::now()), std::optional<std::string>("gone"));
  std::atomic<bool> answering{false};
  std::thread held([&] { answering = readiness.AwaitAnswering(Readiness::Clock::now() + 1h); });
  readiness.NoteAnswered();
  held.join();
  EXPECT_TRUE(answering);
  std::lock_guard<std::mutex> guard(changes.lock);
  EXPECT_EQ(changes.seen, (std::vector<std::optional<std::string>>{std::string("gone"), std::nullopt}));
}

TEST(ReadinessTest, AHoldEndsAtItsDeadlineAndAtStop) {
  HeldProbe probe;
  Readiness readiness(probe.AsProbe(), [] { return false; }, nullptr, Impatient());
  probe.Release(std::string("gone"));
  ASSERT_EQ(readiness.ProbeHere(), std::optional<std::string>("gone"));
  EXPECT_FALSE(readiness.AwaitAnswering(Readiness::Clock::now()));
  std::atomic<bool> answering{true};
  std::thread held([&] { answering = readiness.AwaitAnswering(Readiness::Clock::now() + 1h); });
  probe.AwaitCalls(2);
  readiness.Stop();
  held.join();
  EXPECT_FALSE(answering);
}

}  // namespace
}  // namespace brixa::host
