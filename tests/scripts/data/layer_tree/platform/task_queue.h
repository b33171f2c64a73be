/*
 * Declares an empty task_queue_t type, which value.h points to.
 */
#pragma once

struct task_queue_t {};
