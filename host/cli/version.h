// brixa-host's version: the project's, and the library version of the
// plug-in that the commands load by default.
#ifndef BRIXA_HOST_CLI_VERSION_H_
#define BRIXA_HOST_CLI_VERSION_H_

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace brixa::host {

// "brixa-host VERSION": the first line of --version and of info.
std::string HostVersionLine();

// Adds --version to `app`. It prints the host's version line and that of the
// default plug-in on `replies` and ends the parse: exit status 0, or 1 when
// the text cannot be written. The plug-in is loaded and asked GetLibVersion,
// nothing else.
void AddVersionFlag(CLI::App& app, std::FILE* replies);

}  // namespace brixa::host

#endif  // BRIXA_HOST_CLI_VERSION_H_
