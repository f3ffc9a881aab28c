/*
 * Builds a combo box of transfer limits and refills it when the language changes. An entry's
 * position is its index in RATE_LIST, so both functions work with positions and not with the shown
 * text.
 */
#include "gui/settings/rate_box.h"

#include "core/config/config.h"
#include "core/downloads/download_manager.h"
#include "core/locale/catalogue.h"
#include "gui/common/qt_text.h"

#include <QComboBox>
#include <QSignalBlocker>

#include <algorithm>
#include <string>

namespace tw::gui {

using locale::lc;
namespace STR = locale::STR;

void fill_rates(QComboBox* combo)
{
    // Clearing and refilling would otherwise signal index changes, which a handler would take for
    // the player's choice.
    const QSignalBlocker quiet(combo);
    // Read before clear() loses it. An empty box reports -1, which becomes 0, the first entry.
    const int chosen = std::max(combo->currentIndex(), 0);
    combo->clear();
    // A rate of 0 reads as no limit; any other is put into the text as its number.
    for (const int kbps : config::RATE_LIST)
        combo->addItem(
            to_qstring(kbps == 0 ? lc(STR::NO_LIMIT)
                                 : locale::fill_placeholders(lc(STR::RATE_KBPS), {std::to_string(kbps)})));
    combo->setCurrentIndex(chosen);
}

QComboBox* make_rate_box(std::int64_t stored)
{
    auto* combo = new QComboBox();
    combo->setObjectName("rate");
    combo->setFixedHeight(25);
    fill_rates(combo);
    // The stored index is turned into a rate and back, so the box is given the index that belongs
    // to the rate in use.
    combo->setCurrentIndex(download_manager::index_of_rate(download_manager::rate_of_index(stored)));
    return combo;
}

} // namespace tw::gui
