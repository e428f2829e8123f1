/*
 * Expect only records and prints a failure, so later checks still run, and Exit reports them all.
 */
#include "support/child_checks.h"

#include <cstdio>
#include <cstdlib>

namespace brixa::testing {

void ChildChecks::Expect(bool held, const std::string& what) {
  if (held) return;
  failed_ = true;
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
}

void ChildChecks::Exit() const {
  std::fflush(stderr);
  std::exit(failed_ ? 1 : 0);
}

}  // namespace brixa::testing
