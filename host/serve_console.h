// The browser console of brixa-host serve and the template listing behind
// it: GET / (the page), /console.js and /console.css (its script and style,
// built into the program), and GET /templates (JSON: the query names, or
// with ?name=NAME the text of one template).
#ifndef BRIXA_HOST_SERVE_CONSOLE_H_
#define BRIXA_HOST_SERVE_CONSOLE_H_

#include <httplib.h>

#include "host/plugin_host.h"

namespace brixa::host {

// Adds the routes; `plugin` is started and outlives the server. The
// handlers run on the server's worker threads.
void RouteConsole(httplib::Server& server, const PluginHost& plugin);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_CONSOLE_H_
