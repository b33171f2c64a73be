#pragma once

// The Win32 API without the parts this program never uses and without the min/max macros.
// Include only under _WIN32: the platform-free code builds on the host too.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
