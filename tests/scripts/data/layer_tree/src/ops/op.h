/*
 * Declares op_t, holding one value_t, and includes the mixer header.
 */
#pragma once

#include "audio/mixer.h"
#include "core/value.h"

struct op_t {
    value_t value;
};
