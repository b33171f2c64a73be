// The huge swirl probe's particles (see swirl_probe_huge.hlsl).
#define HUGE_PARTICLES
#include "swirl_probe_draw.hlsl"
