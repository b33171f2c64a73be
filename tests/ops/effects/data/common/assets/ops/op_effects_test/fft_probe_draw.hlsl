// The particle FFT probe's particles: one pixel each (see particle_probe.hlsli).
#include "fft_probe.hlsli"
#define PROBE_PARTICLE_PROGRAM
#include "particle_probe.hlsli"
