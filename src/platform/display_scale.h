// How the windowing system tells a program the display's scale (125 %, 150 %, 200 %).
#pragma once

namespace tw::platform {

// True where the DPI the system reports is the display's scale itself (Windows: 120 dpi at 125 %, per
// monitor for a per-monitor aware program): a window may scale by DPI / 96. False where the DPI a
// toolkit sees is measured from the monitor's size (X11 without a desktop's setting reports 100 dpi on
// Xvfb, 93 on many monitors) and would scale by odd factors and blur; there the desktop states its
// scale through QT_SCALE_FACTOR or QT_SCREEN_SCALE_FACTORS, which Qt follows in any case.
bool dpi_is_display_scale();

} // namespace tw::platform
