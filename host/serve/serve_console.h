// The browser console of brixa-host serve and the template listing behind
// it: GET / (the page), /console.js and /console.css (its script and style,
// built into the program), and GET /templates (JSON: the query names, or
// with ?name=NAME the text of one template). The page and its files hold no
// data and are open to all; /templates answers only with a token when serve
// wants one, and lists and shows only the queries that serve lets run.
#ifndef BRIXA_HOST_SERVE_SERVE_CONSOLE_H_
#define BRIXA_HOST_SERVE_SERVE_CONSOLE_H_

#include "host/harness/plugin_host.h"
#include "host/serve/serve_access.h"
#include "host/serve/route_table.h"

namespace brixa::host {

// Adds the routes; `plugin` is started, and both it and `access` outlive the
// server. The look-ups run on the query slots.
void RouteConsole(Routes& routes, const PluginHost& plugin, const ServeAccess& access);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_SERVE_CONSOLE_H_
