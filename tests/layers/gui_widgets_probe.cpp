// Compiled with the shared widgets' include folders only: the include below must fail.
#include "gui/look/picture.h"
#include "gui/settings/setting_window.h"
