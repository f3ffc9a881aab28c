// The application style sheet text.
#include "app/style_sheet.h"

namespace tw::app {

std::string application_style_sheet()
{
    return {};
}

} // namespace tw::app
