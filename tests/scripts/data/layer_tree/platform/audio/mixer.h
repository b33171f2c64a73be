/*
 * Declares an empty mixer_t type for other headers to include.
 */
#pragma once

struct mixer_t {};
