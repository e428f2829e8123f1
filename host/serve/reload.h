// What brixa-host serve does on SIGHUP: it reads --token-file and
// --allow-queries again (the rules in force stay when they do not read),
// and reopens --access-log and --log by name, as log rotation wants after it
// moved them away; it says on standard error what it did.
//
// Threading: on serve's main thread while the server serves; the access
// rules change whole under the requests (ServeAccess::Reload).
#ifndef BRIXA_HOST_SERVE_RELOAD_H_
#define BRIXA_HOST_SERVE_RELOAD_H_

#include <cstdio>
#include <string>

#include "host/serve/serve.h"
#include "host/serve/serve_access.h"

namespace brixa::host {

// The files of the options, named so that the names still hold after serve
// changed to the host's folder; an empty name is an option not given.
struct ReloadedFiles {
  AccessOptions access;
  std::string access_log;
  std::string log;
};
ReloadedFiles FilesToReload(const ServeOptions& options);

// `access_log` and `record_log` are the files the access log and the log
// records are written to.
void Reload(const ReloadedFiles& files, const std::string& listen_host, ServeAccess& access, std::FILE* access_log,
            std::FILE* record_log);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_RELOAD_H_
