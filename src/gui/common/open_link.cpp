/*
 * Checks a link and passes it to a replaceable opener, by default the platform's browser call,
 * whose failure is only logged.
 */
#include "gui/common/open_link.h"

#include "gui/common/widgets_log.h"
#include "platform/open_url.h"

#include <QUrl>

namespace tw::gui {
namespace {

void open_in_browser(const std::string& url)
{
    if (const std::error_code error = platform::open_url(url))
        widgets_log()->error("Failed open_url: {} ({})", url, error.message());
}

UrlOpener& opener()
{
    static UrlOpener current = open_in_browser;
    return current;
}

} // namespace

UrlOpener set_url_opener(UrlOpener replacement)
{
    UrlOpener previous = std::move(opener());
    // Refills the slot just moved from; it must not stay empty, since calling an empty
    // std::function throws.
    opener() = replacement ? std::move(replacement) : UrlOpener(open_in_browser);
    return previous;
}

bool open_link(const QString& url)
{
    // Strict parsing rejects malformed text instead of correcting it, so outer spaces are trimmed
    // first.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != "http" && scheme != "https") || parsed.host().isEmpty()) {
        widgets_log()->warn("Ignored link with a scheme other than http or https: {}", url.toStdString());
        return false;
    }
    // The encoded form: what reaches the browser is exactly what was checked.
    opener()(parsed.toEncoded().toStdString());
    // Means handed over, not that a page opened.
    return true;
}

} // namespace tw::gui
