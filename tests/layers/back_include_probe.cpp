// Compiled with the state layer's include folders only: the include below must fail.
#include "core/common/folders.h"
#include "core/http/request.h"
