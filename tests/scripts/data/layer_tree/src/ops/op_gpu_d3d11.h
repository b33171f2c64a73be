/*
 * Declares an empty op_gpu_t only when _WIN32 is defined.
 */
#pragma once

#include "ops/op.h"

#ifdef _WIN32
struct op_gpu_t {};
#endif
