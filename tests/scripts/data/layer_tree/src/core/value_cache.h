#pragma once

#include "value.h"
#include "generated_schema.h"

struct value_cache_t {
    value_t last;
};
