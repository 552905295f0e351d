// The board's OpenCL runtime, loaded by soname when fpga-program first needs
// it, so that a board without it gets a clear message instead of a loader
// failure before main.
#pragma once

#include <string>

#include "program/fpga_cl_ext.h"

// The runtime's calls that fpga-program makes.
struct OpenCLRuntime {
  decltype(&::clGetPlatformIDs) clGetPlatformIDs = nullptr;
  decltype(&::clGetDeviceIDs) clGetDeviceIDs = nullptr;
  decltype(&::clGetDeviceInfo) clGetDeviceInfo = nullptr;
  decltype(&::clCreateContext) clCreateContext = nullptr;
  decltype(&::clCreateProgramWithBinaryAndProgramDeviceNorvaneFPGA)
      clCreateProgramWithBinaryAndProgramDeviceNorvaneFPGA = nullptr;
};

// Loads the board library, the runtime's hardware layer and the OpenCL
// runtime, in that order, and fills `runtime` from the last. Each is looked
// for as the dynamic loader looks for any library, then in ../lib beside the
// program's folder and in the folder a build for one board was given.
// Returns false with the loader's reason, which names the library, in
// `error`. The libraries stay loaded until the process ends.
bool qel_load_opencl_runtime(OpenCLRuntime& runtime, std::string& error);
