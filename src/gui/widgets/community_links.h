// The community pages linked under the news, in the order they are shown from left to right.
#pragma once

#include <QString>

#include <vector>

namespace tw::gui {

struct CommunityLink
{
    QString icon_path;
    QString url;
};

std::vector<CommunityLink> community_links();

} // namespace tw::gui
