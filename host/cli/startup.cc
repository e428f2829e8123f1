/*
 * Takes a command from its parsed options to a started plug-in and formats what the plug-in logs.
 * AddHostOptions has HostOptions filled during parsing; StartPlugin then settles the plug-in's
 * path, changes folder, redirects standard output, loads and starts, in that order. Requests go
 * through ReadPluginRequest on their way in, and logged texts through PrintedText on their way
 * out. Copies of HostOptions share one open log file, which closes with the last of them.
 */
#include "host/cli/startup.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "config/config_file.h"
#include "host/cli/charset.h"
#include "host/cli/plugin_output.h"
#include "platform/platform.h"
#include "process/cli_status.h"
#include "process/process.h"

namespace brixa::host {
namespace {

// Before each further line of a log record's text.
constexpr char kFurtherLineIndent[] = "    ";

// Three bytes; sizeof also counts the closing NUL, hence the "- 1" where it is used.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

std::string ReadAll(std::istream& in) {
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::shared_ptr<std::FILE> OpenLogFile(const std::string& path) {
  // Binary mode keeps each line end a single byte on Windows too.
  std::FILE* file = std::fopen(SystemPath(path).c_str(), "ab");
  if (file == nullptr) throw CLI::ValidationError("--log", "cannot open " + path + " for appending");
  return std::shared_ptr<std::FILE>(file, &std::fclose);
}

// The text of a request argument; false with the reason when there is none.
bool ReadArgument(const std::string& argument, bool* stdin_taken, std::string* text, std::string* refusal) {
  if (argument == "-") {
    if (*stdin_taken) {
      *refusal = "standard input (-) can be read only once";
      return false;
    }
    *stdin_taken = true;
    *text = ReadAll(std::cin);
    return true;
  }
  // An empty argument is a text like any other and gives an empty one, not a refusal.
  if (argument.empty() || argument[0] != '@') {
    *text = argument;
    return true;
  }
  const std::string path = argument.substr(1);
  const std::string system_path = SystemPath(path);
  std::error_code ignored;
  std::ifstream file(system_path, std::ios::binary);
  // On Linux a stream can open a folder and fail only when read, so folders are tested for
  // separately. With an error_code, is_directory does not throw for a missing path, which the
  // stream's own state then catches.
  if (std::filesystem::is_directory(system_path, ignored) || !file) {
    *refusal = "cannot read the request file " + path;
    return false;
  }
  *text = ReadAll(file);
  return true;
}

// The plug-in reads if-config.xml in the host's folder, found as it finds
// it; without one, it only logs its own reports of a broken configuration.
void SayWhenTheSettingsFileIsMissing() {
  // Looks in the current folder, so it must run after the change to --dir. It only prints a
  // message; startup goes on.
  Env* env = Env::Current();
  const std::string path = ConfigFilePath(env->CurrentDirectory());
  if (!env->FileExists(path)) {
    std::fprintf(stderr, "brixa-host: no %s in the host's folder (--dir): %s is missing\n", kConfigFileName,
                 path.c_str());
  }
}

}  // namespace

// BRIXA_PLUGIN_FILE, and on Linux BRIXA_INSTALLED_PLUGIN_DIR (relative to
// the program's folder), come from the build's install layout.
std::string DefaultPluginPath() {
  const std::string beside = ExecutableDirectory() + kPathSeparator + BRIXA_PLUGIN_FILE;
#ifdef BRIXA_INSTALLED_PLUGIN_DIR
  // Only a build with an installed folder tests whether the file exists. Otherwise the path beside
  // the program is returned even when nothing is there, and loading it reports the failure.
  if (!Env::Current()->FileExists(beside)) {
    return ExecutableDirectory() + "/" BRIXA_INSTALLED_PLUGIN_DIR "/" BRIXA_PLUGIN_FILE;
  }
#endif
  return beside;
}

// The options and callbacks keep references into `options`, so it must stay at its address until
// the command line is parsed.
void AddHostOptions(CLI::App* command, HostOptions& options, bool with_raw) {
  command->add_option("--plugin", options.plugin,
                      "the plug-in to load (default: the one beside this program, or the installed one)");
  command->add_option("--dir", options.dir, "the host's current folder, where if-config.xml lies");
  command->add_option_function<std::string>(
      "--log",
      [&options](const std::string& path) {
        options.log = OpenLogFile(path);
        std::error_code ignored;
        options.log_path = std::filesystem::absolute(path, ignored).string();
      },
      "append the log records to FILE instead of standard error")
      ->option_text("FILE");
  if (with_raw) {
    command->add_flag("--raw", options.raw, "pass bytes unchanged instead of converting UTF-8 and GBK");
  }
  if (!options.log_time) {
    command->add_flag("--log-time", options.log_time, "start each log record with its UTC time");
  }
}

bool HoldsNulByte(std::string_view request, std::string* refusal) {
  if (request.find('\0') == std::string_view::npos) return false;
  *refusal = "the request holds a NUL byte";
  return true;
}

bool ReadPluginRequest(const std::string& argument, bool raw, bool* stdin_taken, std::string* request,
                       std::string* refusal) {
  std::string text;
  if (!ReadArgument(argument, stdin_taken, &text, refusal)) return false;
  // Comes before the raw branch, so --raw does not let a NUL byte through either.
  if (HoldsNulByte(text, refusal)) return false;
  if (raw) {
    *request = std::move(text);
    return true;
  }
  // Notepad starts a UTF-8 file with a byte order mark.
  if (text.compare(0, sizeof kUtf8ByteOrderMark - 1, kUtf8ByteOrderMark) == 0) {
    text.erase(0, sizeof kUtf8ByteOrderMark - 1);
  }
  // A Conversion is true when no fault was found. The byte offset in the message counts from after
  // a removed byte order mark.
  if (const Conversion conversion = ToPluginText(Charset::kUtf8, text, request); !conversion) {
    *refusal = "the request " + FaultText(conversion, Charset::kUtf8) + " (use --raw to send bytes unchanged)";
    return false;
  }
  return true;
}

std::string PrintedText(const std::string& gbk, bool raw) {
  std::string text = FromPluginOrKeep(gbk, raw);
  // Drops one line end, since one is added back below: "a\nb\n" prints as "a" and an indented "b",
  // while "a\n\n" keeps its second line, empty but for the indent.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string printed;
  for (char c : text) {
    printed += c;
    if (c == '\n') printed += kFurtherLineIndent;
  }
  return printed + "\n";
}

std::string LogRecordLine(const LogLine& line, bool raw) {
  return std::to_string(line.level) + " " + std::to_string(line.context) + " " + PrintedText(line.text, raw);
}

namespace {

// Days since 1970-01-01 as a date of the proleptic Gregorian calendar, by
// eras of 400 years (146097 days), each starting on a 1 March.
std::string CivilDate(int64_t days) {
  // Counts from 0000-03-01 instead of 1970-01-01. With years starting in March, a leap day is the
  // last day of its year and shifts no month.
  days += 719468;
  // Division truncates toward zero, so a negative count is lowered first to round down: -1 gives
  // era -1, and the day of the era stays within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  // Takes the leap days out before dividing by 365. On an era's last day, 146096 - 100 + 4 - 1 =
  // 145999 gives year 399; without the last term it would be 400.
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // From March on, month lengths repeat every 5 months, or 153 days. 1970-01-01 is day 306 of its
  // March year: 1532 / 153 gives 10, which is January.
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  // January and February belong to the March year before, so they add one.
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char date[48];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", static_cast<int>(year), static_cast<int>(month),
                static_cast<int>(day));
  return date;
}

}  // namespace

std::string TimeStamp(std::chrono::system_clock::time_point time) {
  constexpr int64_t kMillisecondsADay = 24 * 3600 * 1000;
  const int64_t since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Rounds down for times before 1970 as well: -1 ms gives day -1 and 86399999 ms of that day,
  // which is 1969-12-31T23:59:59.999Z.
  const int64_t days = (since_epoch >= 0 ? since_epoch : since_epoch - kMillisecondsADay + 1) / kMillisecondsADay;
  const int64_t of_day = since_epoch - days * kMillisecondsADay;
  char clock[48];
  std::snprintf(clock, sizeof clock, "T%02d:%02d:%02d.%03dZ ", static_cast<int>(of_day / 3600000),
                static_cast<int>(of_day / 60000 % 60), static_cast<int>(of_day / 1000 % 60),
                static_cast<int>(of_day % 1000));
  return CivilDate(days) + clock;
}

std::string RecordStart(const HostOptions& options) {
  return options.log_time ? TimeStamp(std::chrono::system_clock::now()) : std::string();
}

std::FILE* LogOutput(const HostOptions& options) { return options.log ? options.log.get() : stderr; }

HostObjects::Settings PrintingHost(const HostOptions& options) {
  HostObjects::Settings settings;
  std::FILE* out = LogOutput(options);
  // The copy of `options` shares ownership of the log file, so `out` stays open as long as this
  // callback exists.
  settings.on_submit = [options, out](const LogLine& line) {
    const std::string printed = RecordStart(options) + LogRecordLine(line, options.raw);
    // One call writes the whole record, because the thread that prints the plug-in's standard
    // output may use the same stream and stdio locks it per call.
    std::fwrite(printed.data(), 1, printed.size(), out);
    std::fflush(out);
  };
  return settings;
}

int StartPlugin(const HostOptions& options, PluginHost& plugin) {
  std::error_code ignored;
  // Made absolute before the folder changes, which would give a relative path another base.
  const std::string plugin_path =
      options.plugin.empty() ? DefaultPluginPath()
                             : std::filesystem::absolute(SystemPath(options.plugin), ignored).string();
  if (!options.dir.empty() && !ChangeDirectory(SystemPath(options.dir))) {
    std::fprintf(stderr, "brixa-host: cannot change to the folder %s\n", options.dir.c_str());
    return kExitUsage;
  }
  // Comes before Load, so what the library writes while loading goes through the pipe too. Without
  // a pipe the plug-in still runs.
  if (!PrintPluginOutput(options)) {
    std::fprintf(stderr, "brixa-host: the plug-in's standard output is shown unconverted (no pipe for it)\n");
  }
  SayWhenTheSettingsFileIsMissing();
  if (!plugin.Load(plugin_path)) {
    std::fprintf(stderr, "brixa-host: %s\n", plugin.error().c_str());
    return kExitUsage;
  }
  plugin.Start();
  // Such a plug-in can answer no request, so startup fails, although Start has already run.
  if (plugin.functions().empty()) {
    std::fprintf(stderr, "brixa-host: the plug-in registers no business function\n");
    return kExitUsage;
  }
  return 0;
}

}  // namespace brixa::host
