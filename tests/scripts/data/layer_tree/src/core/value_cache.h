/*
 * Declares value_cache_t, which keeps one value_t as its last.
 */
#pragma once

#include "generated_schema.h"
#include "value.h"

struct value_cache_t {
    value_t last;
};
