// The access log of brixa-host serve: one line per answered request,
//   TIME PEER METHOD PATH STATUS QUERY-NAME REPLY-BYTES MILLISECONDS
// e.g. 2024-05-07T08:15:02.118Z 127.0.0.1:51122 POST /query 200 "组合持仓" 1534 2.4
// TIME in UTC; QUERY-NAME quoted with its quotes, backslashes, controls and
// spaces escaped, "-" when the request named none. The request's condition,
// its query string and its headers (a token among them) are never written.
//
// Threading: Write may be called from many threads; each line is written
// whole.
#ifndef BRIXA_HOST_SERVE_ACCESS_LOG_H_
#define BRIXA_HOST_SERVE_ACCESS_LOG_H_

#include <chrono>
#include <cstdio>
#include <string>

#include "brixa/thread_annotations.h"

namespace brixa::host {

struct AccessRecord {
  std::chrono::system_clock::time_point time;
  std::string peer;
  std::string method;
  std::string path;
  int status = 0;
  std::string query_name;  // UTF-8; empty when none
  std::size_t reply_bytes = 0;
  double milliseconds = 0;
};

// The line of a record, without its line feed.
std::string AccessLine(const AccessRecord& record);

class AccessLog {
 public:
  // Writes to `file`, which stays the caller's.
  explicit AccessLog(std::FILE* file) : file_(file) {}
  void Write(const AccessRecord& record);

 private:
  std::FILE* file_;  // written to under lock_
  Mutex lock_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_ACCESS_LOG_H_
