/*
 * Pairs the icon paths from the configuration with the page addresses held by the existing
 * UrlManager. The list is built anew on each call, so one already handed out does not follow a
 * later change of address.
 */
#include "gui/widgets/community_links.h"

#include "core/config/config.h"
#include "core/url_manager/url_manager.h"
#include "gui/common/qt_text.h"

namespace tw::gui {

std::vector<CommunityLink> community_links()
{
    const auto& path = config::PATH();
    const auto& urls = url_manager::UrlManager::existing();
    return {
        {to_qstring(path.VK_ICON_PATH), to_qstring(urls.VK_URL)},
        {to_qstring(path.TG_ICON_PATH), to_qstring(urls.TG_URL)},
        {to_qstring(path.DISCORD_ICON_PATH), to_qstring(urls.DISCORD_URL)},
        {to_qstring(path.RUTUBE_ICON_PATH), to_qstring(urls.RUTUBE_URL)},
        {to_qstring(path.YOUTUBE_ICON_PATH), to_qstring(urls.YOUTUBE_URL)},
        {to_qstring(path.FB_ICON_PATH), to_qstring(urls.FB_URL)},
    };
}

} // namespace tw::gui
