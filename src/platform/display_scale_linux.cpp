// Linux: X11's DPI comes from the monitor's measured size, not from the desktop's scale.
#include "platform/display_scale.h"

namespace tw::platform {

bool dpi_is_display_scale()
{
    return false;
}

} // namespace tw::platform
