// The address echo services: the launcher asks several, at different paths, for its own address.
#include "routes.h"

#include <httplib.h>

namespace tw::devserver {

void add_echo_routes(httplib::Server& server)
{
    server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.remote_addr + "\n", "text/plain");
    });
}

} // namespace tw::devserver
