#include "core/value.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif
