/*
 * Turns a passed limit or exhausted memory into a failure Outcome whose message joins fixed
 * wording with the figures in decimal.
 */
#include "limits.h"

#include <string>

#include "brixa/failure_texts.h"

namespace brixa::querylib {

// Unqualified kTimedOut is the code, -1013; the one in failure_texts opens the message.
Outcome TimedOut(int32_t timeout_seconds) {
  return Failure(kTimedOut, std::string(failure_texts::kTimedOut) + std::to_string(timeout_seconds) + " 秒，已被取消");
}

Outcome OverRowBudget(int64_t max_rows) {
  return Failure(kOverRowBudget, std::string(failure_texts::kOverRows) + std::to_string(max_rows) + " 行，已停止读取");
}

Outcome OverByteBudget(int64_t max_bytes, int64_t rows) {
  return Failure(kOverByteBudget, std::string(failure_texts::kOverBytes) + std::to_string(max_bytes) +
                                      " 字节，已在读取 " + std::to_string(rows) + " 行后停止读取");
}

// Carries no limit, only the row count, because memory can run out with every budget at 0.
Outcome AnswerOutOfMemory(int64_t rows) {
  return Failure(kAnswerOutOfMemory, std::string(failure_texts::kOutOfMemory) + "查询结果在读取 " +
                                         std::to_string(rows) + " 行后无法再分配内存");
}

}  // namespace brixa::querylib
