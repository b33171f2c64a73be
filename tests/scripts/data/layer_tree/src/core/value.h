/*
 * Declares value_t, holding only a task_queue_t pointer, null by default.
 */
#pragma once

#include "task_queue.h"

struct value_t {
    task_queue_t* queue = nullptr;
};
