/*
 * Keeps the latest evidence of whether the database answers and decides from it, under one lock,
 * what callers are told. Results of the probe thread and successes of queries both pass through
 * Record, which reports a change of state. A caller that needs fresher evidence sets
 * wanted_after_, which wakes the probe thread. That thread and the parked callers share one
 * condition variable, so each wait checks its own condition again after a wake-up.
 */
#include "host/serve/readiness.h"

#include <cstdio>

namespace brixa::host {
namespace {

std::string NotAnsweringFor(Readiness::Clock::duration patience) {
  char text[96];
  std::snprintf(text, sizeof text, "the database has not answered a probe within %.1f s",
                std::chrono::duration<double>(patience).count());
  return text;
}

}  // namespace

Readiness::Readiness(Probe probe, Busy busy, Change change, Settings settings)
    : probe_(std::move(probe)),
      busy_(std::move(busy)),
      change_(std::move(change)),
      settings_(settings),
      prober_([this] { RunProbes(); }) {}

Readiness::~Readiness() { Stop(); }

void Readiness::Stop() {
  {
    MutexLock guard(lock_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  // The probe thread looks at stopping_ only between probes, so this waits for a running probe to
  // return.
  if (prober_.joinable()) prober_.join();
}

std::optional<std::string> Readiness::ProbeHere() {
  const Clock::time_point started = Clock::now();
  std::optional<std::string> problem = probe_();
  MutexLock guard(lock_);
  probe_done_started_ = started;
  last_ = {Clock::now(), problem};
  // Set here and not through Record, so a first probe that fails does not call change_; a later
  // success does.
  answering_ = !problem;
  state_since_ = last_.at;
  return problem;
}

void Readiness::RunProbes() {
  MutexLock held(lock_);
  for (;;) {
    while (!stopping_ && !wanted_after_) changed_.Wait(lock_);
    if (stopping_) return;
    const Clock::time_point started = Clock::now();
    // Cleared before the probe starts, so a request that comes while it runs stays set and brings
    // another probe after it.
    wanted_after_.reset();
    probe_running_since_ = started;
    // The probe runs unlocked: otherwise Answer would block for as long as the database is silent.
    held.Unlock();
    std::optional<std::string> problem = probe_();
    held.Lock();
    probe_running_since_.reset();
    probe_done_started_ = started;
    Record({Clock::now(), std::move(problem)});
    changed_.NotifyAll();  // the callers of ProblemAfter wait for this probe
  }
}

void Readiness::Record(Evidence evidence) {
  if (evidence.at < last_.at) return;
  last_ = std::move(evidence);
  const bool answering = !last_.problem;
  if (answering != answering_) {
    // Called with lock_ held, so change_ must not call back into this object. It comes before
    // state_since_ moves, because the duration is that of the state now ending.
    if (change_) change_(last_.problem, last_.at - state_since_);
    answering_ = answering;
    state_since_ = last_.at;
    // Held queries wait for the database to answer again. Evidence that
    // changes nothing wakes nobody: every answered query brings some, and
    // a wake-up on each would cost the query slots a system call apiece.
    changed_.NotifyAll();
  }
}

void Readiness::RequestProbeAfter(Clock::time_point since) {
  // A probe that began before `since` may have seen the database as it was earlier, so only one
  // begun at or after it is shared.
  if (probe_running_since_ && *probe_running_since_ >= since) return;
  if (ProbeDoneSince(since)) return;
  wanted_after_ = since;
  changed_.NotifyAll();
}

bool Readiness::ProbeDoneSince(Clock::time_point since) const {
  return probe_done_started_ && *probe_done_started_ >= since;
}

// While a probe is wanted or running: the last evidence, until the probe
// has taken `patience`.
Readiness::Verdict Readiness::Delayed(Clock::time_point now) const {
  if (!probe_running_since_ || now - *probe_running_since_ < settings_.patience) return {last_.problem};
  if (busy_()) return {std::nullopt, true};
  return {NotAnsweringFor(settings_.patience)};
}

Readiness::Verdict Readiness::Answer() {
  MutexLock guard(lock_);
  const Clock::time_point now = Clock::now();
  if (now - last_.at < settings_.keep) return {last_.problem};
  // With keep at 1 s, a probe that has run for 0.4 s meets this request; one that has run for 1.5
  // s does not, and another follows it.
  RequestProbeAfter(now - settings_.keep);
  return Delayed(now);
}

void Readiness::NoteAnswered() {
  MutexLock held(lock_);
  Record({Clock::now(), std::nullopt});
}

std::optional<std::string> Readiness::ProblemAfter(Clock::time_point since) {
  MutexLock held(lock_);
  RequestProbeAfter(since);
  const Clock::time_point deadline = Clock::now() + settings_.patience;
  while (!stopping_ && !ProbeDoneSince(since) && Clock::now() < deadline) changed_.WaitUntil(lock_, deadline);
  if (stopping_) return std::string("serve is stopping");
  if (ProbeDoneSince(since)) return last_.problem;
  // Here nullopt means that the contexts are busy, not that a probe succeeded.
  if (busy_()) return std::nullopt;
  return NotAnsweringFor(settings_.patience);
}

bool Readiness::AwaitAnswering(Clock::time_point deadline) {
  MutexLock held(lock_);
  for (;;) {
    if (stopping_) return false;
    if (!last_.problem) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // Counted from the start of the last finished probe: with retry at 250 ms, a call 100 ms after
    // that start first waits 150 ms, or until an earlier deadline.
    const Clock::time_point next_probe =
        probe_done_started_ ? *probe_done_started_ + settings_.retry : now;
    if (now >= next_probe) RequestProbeAfter(now);
    const Clock::time_point until = now >= next_probe ? deadline : std::min(next_probe, deadline);
    // Any change wakes it: the loop looks again.
    changed_.WaitUntil(lock_, until);
  }
}

}  // namespace brixa::host
