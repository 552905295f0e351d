#include "program/opencl_runtime.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "program/board_runtime_sonames.h"

namespace {

const char* const BOARD_RUNTIME_SONAMES[] = {QEL_BOARD_RUNTIME_SONAMES};

// Global, so that each layer sees the symbols of those loaded before it; now,
// so that a runtime whose layers do not fit fails here with a message rather
// than in the middle of programming.
constexpr int LOAD_FLAGS = RTLD_NOW | RTLD_GLOBAL;

// The loader's reason for the last failure, or `fallback` when it has none.
std::string l_loader_error(const char* fallback) {
  const char* reason = dlerror();
  return reason ? reason : fallback;
}

// The folder the program was started from, symbolic links resolved, as the
// dynamic loader takes it for $ORIGIN; empty when the system cannot say.
std::string l_program_folder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return std::string();
  std::string folder(path, static_cast<size_t>(length));
  folder.resize(folder.rfind('/') + 1);
  return folder;
}

// Where a board may keep its runtime when the system's loader does not know
// it: host/<arch>/lib beside the program's host/<arch>/bin, then the folder
// that a build for one board was configured with. They are looked at only
// after the loader's own search, so LD_LIBRARY_PATH and the system's folders
// come first; a run path would put them before the system's folders, and
// make the loader look there for every library the program needs.
std::vector<std::string> l_fallback_folders() {
  std::vector<std::string> folders;
  const std::string program_folder = l_program_folder();
  if (!program_folder.empty()) folders.push_back(program_folder + "../lib");
#ifdef QEL_BOARD_RUNTIME_DIR
  folders.push_back(QEL_BOARD_RUNTIME_DIR);
#endif
  return folders;
}

bool l_is_present(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Loads one layer by soname. When the loader finds none, the first fallback
// folder that holds a file of that name is tried, and its failure, if any,
// is the one reported; when no folder holds one, the loader's own reason is.
void* l_open_layer(const char* soname, std::string& error) {
  if (void* library = dlopen(soname, LOAD_FLAGS)) return library;
  error = l_loader_error(soname);
  for (const std::string& folder : l_fallback_folders()) {
    const std::string path = folder + "/" + soname;
    if (!l_is_present(path)) continue;
    if (void* library = dlopen(path.c_str(), LOAD_FLAGS)) return library;
    error = l_loader_error(path.c_str());
    return nullptr;
  }
  return nullptr;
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
    library = l_open_layer(soname, error);
    if (!library) return false;
  }
  return l_resolve(library, "clGetPlatformIDs", runtime.clGetPlatformIDs, error) &&
         l_resolve(library, "clGetDeviceIDs", runtime.clGetDeviceIDs, error) &&
         l_resolve(library, "clGetDeviceInfo", runtime.clGetDeviceInfo, error) &&
         l_resolve(library, "clCreateContext", runtime.clCreateContext, error) &&
         l_resolve(library, "clCreateProgramWithBinaryAndProgramDeviceNorvaneFPGA",
                   runtime.clCreateProgramWithBinaryAndProgramDeviceNorvaneFPGA, error);
}
