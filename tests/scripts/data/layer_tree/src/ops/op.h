#pragma once

#include "core/value.h"
#include "audio/mixer.h"

struct op_t {
    value_t value;
};
