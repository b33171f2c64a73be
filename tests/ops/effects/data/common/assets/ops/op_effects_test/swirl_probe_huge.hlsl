// The swirl probe with particle records of 1984 bytes.
#define HUGE_PARTICLES
#include "swirl_probe.hlsl"
