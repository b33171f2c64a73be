// The credits as a show ends them: the lines in turn from the start of the block, each once, the
// last one kept until the block is over.
#define CREDITS_CLOCK g_time.x
#define CREDITS_TURN(turns) min((turns), uint(LINES - 1))
#include "shader.hlsl"
