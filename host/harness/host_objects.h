// The host server's objects, as this harness offers them to the plug-in.
//
// Each object is what the plug-in expects of the real host: a pointer to a
// table of operations called at fixed positions. The tables are plain arrays
// of function pointers built here, independently of the plug-in's own
// declarations, so a call at a wrong position is caught: every unlisted
// position holds a trap that reports the object and position and aborts.
//
// Objects are handed out as void*; the plug-in sees them as its interface
// classes. A HostObjects, Request or Response must outlive every use the
// plug-in makes of it. All of them are safe to call from several threads.
#ifndef BRIXA_HOST_HARNESS_HOST_OBJECTS_H_
#define BRIXA_HOST_HARNESS_HOST_OBJECTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brixa::host {

// One record handed to the log service's Submit.
struct LogLine {
  int32_t level;
  int32_t context;
  std::string text;
};

// One call the plug-in made of a host object, as "Operation(arguments)".
using CallLog = std::vector<std::string>;

class HostObjects {
 public:
  // What the host offers; tests change these before the plug-in runs.
  struct Settings {
    bool offer_proc_c = true;
    bool offer_context = true;
    bool offer_log_service = true;
    bool records_available = true;
    int32_t context_value = 7;
    // Called in SetText; a test may throw from it to fail a log call.
    std::function<void(const char*)> on_set_text;
    // Called with every record as it is submitted, on the plug-in's thread,
    // so that a line is seen even when the plug-in ends the process later.
    std::function<void(const LogLine&)> on_submit;
    // Whether log_lines() and calls() keep what the plug-in did; a
    // long-running host turns it off and sees log records in on_submit alone.
    bool keep_history = true;
  };

  explicit HostObjects(Settings settings);
  HostObjects();
  ~HostObjects();
  HostObjects(const HostObjects&) = delete;
  HostObjects& operator=(const HostObjects&) = delete;

  // The root object for SetIKnown, the "context" object and the log service.
  void* root();
  void* context();
  void* log_service();

  std::vector<LogLine> log_lines() const;
  CallLog calls() const;
  // Records still alive: made by NewRecord and not yet released.
  int live_records() const;
  void Clear();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The request reader of one call of a business function. Without
// keep_history, calls() stays empty (for bench and serve).
class Request {
 public:
  Request(std::string in_param, int32_t corporation_id, int32_t department_id, int32_t at_end = 0,
          bool keep_history = true);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  void* object();
  CallLog calls() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The response writer of one call of a business function. Without
// keep_history, calls() stays empty.
class Response {
 public:
  // Where PutText hands its text, instead of keeping a copy, when set: on
  // the thread of the call, while the plug-in's text is still valid (a
  // null text is "(null)").
  using TextSink = std::function<void(std::string_view)>;

  explicit Response(bool keep_history = true, TextSink on_text = nullptr);
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  void* object();
  CallLog calls() const;
  // The text of the last PutText, kept until the next one or the end of the
  // response: read it once the call is over. Empty with a text sink.
  const std::string& out_param() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_HARNESS_HOST_OBJECTS_H_
