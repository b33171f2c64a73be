#pragma once

// The leak check of a GPU test program: every device the program makes runs on the
// failure-injecting device (faulty_d3d11_device.h), and once every test and environment is done
// nothing made through a device may still be alive. The main of GPU test programs starts it
// before the tests, so that the devices of test environments are counted too, and asks for the
// result after the environments have been torn down.

#include "faulty_d3d11_device.h"

#include <string>

// Installs the failure-injecting device for every device made from now on.
void start_gpu_leak_check();

// The objects made through a device that are alive now beyond those counted in `baseline`, named
// by kind ("1 buffers, 2 shader-resource views"); empty when there are none. The program's check
// asks with an empty baseline: nothing may be alive at its end.
std::string gpu_leaks_since(const faulty_d3d11::live_counts_t& baseline);

// 0 when no object made through a device is alive; otherwise prints them by kind and returns 1.
int gpu_leak_check_result();
