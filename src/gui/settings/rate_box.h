// The settings window's transfer limit selectors: the entries of RATE_LIST in the current language.
#pragma once

#include <cstdint>

class QComboBox;

namespace tw::gui {

// Refills `combo` in the current language; the chosen entry stays chosen and no change is signalled.
void fill_rates(QComboBox* combo);

// A selector with the stored rate index chosen.
QComboBox* make_rate_box(std::int64_t stored);

} // namespace tw::gui
