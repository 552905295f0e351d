// The board runtime's extension to the OpenCL host API: one call that creates
// a program from a kernel image and configures the board's FPGA with it.
#pragma once

#include <CL/cl.h>

#ifdef __cplusplus
extern "C" {
#endif

// The arguments are those of clCreateProgramWithBinary. On success the
// program exists and every listed device has been configured with its image.
extern CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithBinaryAndProgramDeviceNorvaneFPGA(
    cl_context context, cl_uint num_devices, const cl_device_id* device_list, const size_t* lengths,
    const unsigned char** binaries, cl_int* binary_status, cl_int* errcode_ret);

#ifdef __cplusplus
}
#endif
