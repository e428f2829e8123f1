/*
 * Formats one record as a single line of text and appends it to a file. The line is built before
 * the lock is taken, so threads wait for one another only during the write and the flush.
 */
#include "host/serve/access_log.h"

#include <ctime>

namespace brixa::host {
namespace {

std::string UtcTime(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  // strftime stops at whole seconds, so the rest is taken here: 1715069702118 ms leaves 118,
  // printed as .118.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

// A field a client chose, safe on one line of the log: no spaces, line ends
// or quotes of its own.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the <= 0x20 test and
    // be escaped.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (byte <= 0x20 || byte == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string AccessLine(const AccessRecord& record) {
  char figures[64];
  std::snprintf(figures, sizeof figures, " %zu %.1f", record.reply_bytes, record.milliseconds);
  return UtcTime(record.time) + " " + record.peer + " " + Escaped(record.method) + " " + Escaped(record.path) + " " +
         std::to_string(record.status) + " " +
         (record.query_name.empty() ? std::string("-") : "\"" + Escaped(record.query_name) + "\"") + figures;
}

void AccessLog::Write(const AccessRecord& record) {
  std::string line = AccessLine(record) + "\n";
  MutexLock hold(lock_);
  std::fwrite(line.data(), 1, line.size(), file_);
  // Without the flush a line could sit in the stdio buffer.
  std::fflush(file_);
}

}  // namespace brixa::host
