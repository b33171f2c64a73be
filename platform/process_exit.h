#pragma once

// How our programs end once their work is done.
//
// Under Wine, the server drops a process's connection as soon as the process starts to exit and
// kills it about half a second later if it is still alive. Unloading the Direct3D and software
// rasteriser libraries (and whatever else a program loaded) can take longer than that on a busy
// machine, so a program that has finished its work and chosen its exit code is reported killed
// by a signal instead. A process that terminates itself skips that unloading and keeps its exit
// code.

// Flushes the C and C++ standard streams, then, on Windows, terminates the process at once with
// `exit_code`: no library unloading, no static destructors. Call it last, after the program's
// own orderly shutdown, as `return end_process(code);` from main. Elsewhere (and should the
// termination fail) it returns `exit_code` for main to return as usual.
int end_process(int exit_code);
