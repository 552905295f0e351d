#include "program/opencl_runtime.h"

#include <dlfcn.h>

#include "program/board_runtime_sonames.h"

namespace {

const char* const BOARD_RUNTIME_SONAMES[] = {QEL_BOARD_RUNTIME_SONAMES};

// The loader's reason for the last failure, or `fallback` when it has none.
std::string l_loader_error(const char* fallback) {
  const char* reason = dlerror();
  return reason ? reason : fallback;
}

template <typename Function>
bool l_resolve(void* library, const char* name, Function& function, std::string& error) {
  dlerror();
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (!function) error = l_loader_error(name);
  return function != nullptr;
}

}  // namespace

bool qel_load_opencl_runtime(OpenCLRuntime& runtime, std::string& error) {
  void* library = nullptr;
  for (const char* soname : BOARD_RUNTIME_SONAMES) {
    // Global, so that each layer sees the symbols of those loaded before it.
    library = dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
      error = l_loader_error(soname);
      return false;
    }
  }
  return l_resolve(library, "clGetPlatformIDs", runtime.clGetPlatformIDs, error) &&
         l_resolve(library, "clGetDeviceIDs", runtime.clGetDeviceIDs, error) &&
         l_resolve(library, "clGetDeviceInfo", runtime.clGetDeviceInfo, error) &&
         l_resolve(library, "clCreateContext", runtime.clCreateContext, error) &&
         l_resolve(library, "clCreateProgramWithBinaryAndProgramDeviceNorvaneFPGA",
                   runtime.clCreateProgramWithBinaryAndProgramDeviceNorvaneFPGA, error);
}
