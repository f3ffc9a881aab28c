// Opening the launcher's links: web pages only, whatever a server puts into a news item.
#pragma once

#include <QString>

#include <functional>
#include <string>

namespace tw::gui {

// What hands an accepted address to the browser; tests put a recorder here.
using UrlOpener = std::function<void(const std::string& url)>;

// Installs `opener` and returns the one it replaces. An empty opener restores the browser.
UrlOpener set_url_opener(UrlOpener opener);

// Opens `url` when its scheme is http or https and it names a host; anything else (file:, javascript:,
// a custom protocol handler, no scheme at all) is logged and ignored. True when it was handed over.
bool open_link(const QString& url);

} // namespace tw::gui
