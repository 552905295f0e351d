// fpga-program: programs a board's FPGA with an OpenCL kernel image through
// the board's OpenCL runtime.
#pragma once

#include <cstddef>
#include <memory>

#include "base/text_sink.h"
#include "program/fpga_cl_ext.h"

// Runs the whole command and returns the process exit status. The messages
// that the program prints on standard output go to sinks.out, those on
// standard error to sinks.err; the runtime's own output stays its own.
int fpga_program_main(int argc, char** argv, const qel::base::Sinks& sinks);

// Unmaps the memory qel_loadFileIntoMemory read a file into.
struct FileContentsDeleter {
  size_t m_mapped_size = 0;
  void operator()(unsigned char* contents) const;
};
using FileContents = std::unique_ptr<unsigned char[], FileContentsDeleter>;

// Reads a whole file into memory. Returns null after writing the reason to
// sinks.err, below what sinks.out holds; otherwise *length is the file size.
FileContents qel_loadFileIntoMemory(const char* path, size_t* length, const qel::base::Sinks& sinks);

// Prints the message and the OpenCL status code to `out`.
void dump_error(const char* message, cl_int code, qel::base::TextSink& out);

// The context's notification callback: prints the runtime's text to the
// TextSink that user_data points to while g_enable_notifications is set.
void CL_CALLBACK ocl_notify(const char* errinfo, const void* private_info, size_t cb, void* user_data);

extern bool g_enable_notifications;
