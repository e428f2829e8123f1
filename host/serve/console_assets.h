// The files of the browser console (host/console), built into the program.
#ifndef BRIXA_HOST_SERVE_CONSOLE_ASSETS_H_
#define BRIXA_HOST_SERVE_CONSOLE_ASSETS_H_

#include <string_view>

namespace brixa::host {

extern const std::string_view kConsolePage;    // index.html
extern const std::string_view kConsoleScript;  // console.js
extern const std::string_view kConsoleStyle;   // console.css

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_CONSOLE_ASSETS_H_
