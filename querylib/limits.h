// What one statement of a context may take (set by setLimits), and the
// failures of a statement that passes it. The texts are GBK, listed in
// README.md with their codes.
#ifndef BRIXA_QUERYLIB_LIMITS_H_
#define BRIXA_QUERYLIB_LIMITS_H_

#include <cstdint>

#include "outcome.h"

namespace brixa::querylib {

// 0 is no limit for each.
struct Limits {
  int32_t timeout_seconds = 0;
  int64_t max_rows = 0;
  int64_t max_bytes = 0;
};

// The statement ran past its time limit and was cancelled.
Outcome TimedOut(int32_t timeout_seconds);
// The answer passed a budget; reading stopped there.
Outcome OverRowBudget(int64_t max_rows);
Outcome OverByteBudget(int64_t max_bytes, int64_t rows);
// Memory ran out while the answer was built.
Outcome AnswerOutOfMemory(int64_t rows);

// Thrown by the answer writer when the answer passes a budget: reading
// stops at once, from deep inside a backend's loop over the rows, and
// RunOnContext turns it back into the outcome. The writer is called only
// from the backends' own code, never from inside a client library's
// callback, so nothing is thrown through C code.
struct AnswerStopped {
  Outcome outcome;
};

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_LIMITS_H_
