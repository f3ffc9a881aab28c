// The logger of the workflow threads module.
#pragma once

#include "core/logging/log.h"

namespace tw::threads::detail {

logging::Logger log();

} // namespace tw::threads::detail
