/*
 * Splits a reload in two: FilesToReload fixes the file names at the start, while relative ones
 * still resolve, and Reload uses them at a SIGHUP. The access rules and the two logs are handled
 * independently, so a failure of one does not keep the others from being tried.
 */
#include "host/serve/reload.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "process/process.h"

namespace brixa::host {
namespace {

std::string Absolute(const std::string& path) {
  std::error_code ignored;
  // An empty name stays empty, because Reopened reads it as an option not given.
  return path.empty() ? path : std::filesystem::absolute(path, ignored).string();
}

// Reopens `file` at `path` when the option names one; false after saying
// why it could not.
bool Reopened(std::FILE* file, const std::string& path, const char* what) {
  std::string problem;
  // No path counts as success, so a server without log files still reports "reopened".
  if (path.empty() || ReopenForAppend(file, path, &problem)) return true;
  std::fprintf(stderr, "brixa-host: SIGHUP: %s stays where it was: %s\n", what, problem.c_str());
  return false;
}

}  // namespace

ReloadedFiles FilesToReload(const ServeOptions& options) {
  ReloadedFiles files{options.access, Absolute(options.access_log), options.host.log_path};
  files.access.token_file = Absolute(files.access.token_file);
  files.access.allow_queries_file = Absolute(files.access.allow_queries_file);
  return files;
}

void Reload(const ReloadedFiles& files, const std::string& listen_host, ServeAccess& access, std::FILE* access_log,
            std::FILE* record_log) {
  std::string problem;
  std::vector<std::string> warnings;
  const bool rules = access.Reload(files.access, listen_host, &problem, &warnings);
  if (!rules) std::fprintf(stderr, "brixa-host: SIGHUP: the access rules stay as they were: %s\n", problem.c_str());
  for (const std::string& warning : warnings) std::fprintf(stderr, "brixa-host: warning: %s\n", warning.c_str());
  // & and not &&: both calls must run, or a failure with the access log would leave the other log
  // unopened.
  const bool logs = Reopened(access_log, files.access_log, "the access log") &
                    Reopened(record_log, files.log, "the log");
  std::fprintf(stderr, "brixa-host: SIGHUP: %s the access rules, %s the logs\n", rules ? "re-read" : "kept",
               logs ? "reopened" : "tried to reopen");
  std::fflush(stderr);
}

}  // namespace brixa::host
