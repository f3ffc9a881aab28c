// Windows: the DPI of a monitor is the scale chosen in the display settings (96 at 100 %).
#include "platform/display_scale.h"

namespace tw::platform {

bool dpi_is_display_scale()
{
    return true;
}

} // namespace tw::platform
