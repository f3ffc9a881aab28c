// Compiled with the platform layer's include folders only: the include below must fail.
#include "base/errors.h"
#include "core/config/config.h"
