#include "program/fpga_program.h"

#include "base/qel_file.h"
#include "program/opencl_runtime.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

bool g_enable_notifications = true;

namespace {

constexpr int STATUS_FAILURE = 1;
// Scripts know a missing kernel image by the status of exit(-1).
constexpr int STATUS_NO_KERNEL_IMAGE = 255;

constexpr size_t DEVICE_NAME_SIZE = 1024;
// "(" + device path + ")" and its terminator must fit this many bytes.
constexpr size_t MATCH_TEXT_SIZE = 256;
constexpr size_t MAX_DEVICE_PATH_LENGTH = MATCH_TEXT_SIZE - 3;

// The board's first device answers to this path whatever its name says.
const std::string FIRST_DEVICE_PATH = "/dev/qel0";

const char USAGE[] =
    "Usage: fpga-program <device> <fpga-image>.bin <kernel-image>\n"
    "       fpga-program --help | --version\n"
    "\n"
    "Programs the FPGA of the board through the board's OpenCL runtime.\n"
    "\n"
    "Arguments:\n"
    "  <device>        the device path; the runtime's device whose name ends in\n"
    "                  (<device>) is programmed, /dev/qel0 takes the first device\n"
    "  <fpga-image>    the raw FPGA image, named *.bin or *.BIN\n"
    "  <kernel-image>  the OpenCL kernel image (.vexx)\n"
    "\n"
    "Options:\n"
    "  -h, --help      print this help and exit\n"
    "      --version   print the version and exit\n";

OpenCLRuntime g_runtime;

// The runtime's handles live as long as the process; none is released.
cl_platform_id g_platform = nullptr;
cl_device_id g_device = nullptr;
cl_context g_context = nullptr;
cl_program g_program = nullptr;

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Reads up to `size` bytes from the start of the file; returns how many it got
// before the end of the file or an error.
size_t l_read_from_start(int fd, unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, buffer + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// Memory for a file's contents with its pages present from the start: one
// request instead of a page fault for each page as the read fills them. The
// file itself is not mapped, since a file cut short while mapped would end
// the program with SIGBUS instead of a message.
FileContents l_allocate_contents(size_t size) {
  const size_t mapped_size = size + 1;  // mmap refuses an empty mapping
  void* memory = mmap(nullptr, mapped_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED) return FileContents(nullptr, FileContentsDeleter{0});
  return FileContents(static_cast<unsigned char*>(memory), FileContentsDeleter{mapped_size});
}

bool l_ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool l_is_bin_file_name(const std::string& name) { return l_ends_with(name, ".bin") || l_ends_with(name, ".BIN"); }

void l_report_unopened(const char* path, const qel::base::Sinks& sinks) {
  sinks.out.flush();
  sinks.err.print("Couldn't open file %s for reading\n", path);
}

void l_report_short_read(const char* path, uintmax_t read, uintmax_t size, const qel::base::Sinks& sinks) {
  sinks.out.flush();
  sinks.err.print("Error reading %s. Read only %ju out of %ju bytes\n", path, read, size);
}

// Fills `devices` with the first platform's devices. Failing calls are
// reported and leave the list empty; the caller then finds no device.
void l_enumerate_devices(std::vector<cl_device_id>& devices, qel::base::TextSink& out) {
  cl_uint num_platforms = 0;
  cl_int status = g_runtime.clGetPlatformIDs(1, &g_platform, &num_platforms);
  if (status != CL_SUCCESS) dump_error("Failed clGetPlatformIDs.", status, out);

  cl_uint num_devices = 0;
  status = g_runtime.clGetDeviceIDs(g_platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &num_devices);
  if (status != CL_SUCCESS) {
    dump_error("Failed clGetDeviceIDs.", status, out);
    return;
  }
  if (num_devices == 0) return;

  devices.assign(num_devices, nullptr);
  status = g_runtime.clGetDeviceIDs(g_platform, CL_DEVICE_TYPE_ALL, num_devices, devices.data(), nullptr);
  if (status != CL_SUCCESS) {
    dump_error("Failed clGetDeviceIDs.", status, out);
    devices.clear();
  }
}

// A name the runtime cannot hand over counts as empty.
std::string l_device_name(cl_device_id device) {
  char name[DEVICE_NAME_SIZE] = {};
  if (g_runtime.clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name, name, nullptr) != CL_SUCCESS) return std::string();
  name[sizeof name - 1] = '\0';
  return name;
}

// The board names its devices "<description> (<device path>)".
bool l_device_matches(const std::string& name, const std::string& device_path) {
  if (device_path == FIRST_DEVICE_PATH) return true;
  if (device_path.size() > MAX_DEVICE_PATH_LENGTH) return false;
  const std::string wanted = "(" + device_path + ")";
  const size_t at = name.find(wanted);
  return at != std::string::npos && at + wanted.size() == name.size();
}

}  // namespace

void dump_error(const char* message, cl_int code, qel::base::TextSink& out) {
  out.print("%s\n", message);
  out.print("Error code: %d\n", code);
}

void CL_CALLBACK ocl_notify(const char* errinfo, const void* /*private_info*/, size_t /*cb*/, void* user_data) {
  if (!g_enable_notifications) return;
  qel::base::TextSink& out = *static_cast<qel::base::TextSink*>(user_data);
  out.print("  OpenCL Notification Callback:");
  out.print(" %s\n", errinfo ? errinfo : "");
}

void FileContentsDeleter::operator()(unsigned char* contents) const { munmap(contents, m_mapped_size); }

FileContents qel_loadFileIntoMemory(const char* path, size_t* length, const qel::base::Sinks& sinks) {
  assert(path && length);
  *length = 0;
  // Only a regular file has a size to take from its end position. That is
  // the size its status gives, even where the file yields something else: a
  // sysfs attribute says 4096 bytes and gives fewer, a procfs file says 0
  // and is taken as empty.
  struct stat info;
  const Descriptor file(qel_file_open_input_with_status(path, &info));
  if (file.get() < 0) {
    l_report_unopened(path, sinks);
    return nullptr;
  }
  const uintmax_t file_size = static_cast<uintmax_t>(info.st_size);
  if (file_size > SIZE_MAX - 1) {
    l_report_short_read(path, 0, file_size, sinks);
    return nullptr;
  }
  const size_t size = static_cast<size_t>(file_size);
  FileContents contents = l_allocate_contents(size);
  if (!contents) {
    l_report_short_read(path, 0, file_size, sinks);
    return nullptr;
  }
  const size_t read = l_read_from_start(file.get(), contents.get(), size);
  if (read != size) {
    l_report_short_read(path, read, file_size, sinks);
    return nullptr;
  }
  *length = size;
  return contents;
}

int fpga_program_main(int argc, char** argv, const qel::base::Sinks& sinks) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    sinks.out.write(USAGE);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    sinks.out.print("fpga-program %s\n", VEXL_VERSION);
    return 0;
  }
  if (argc != 4) {
    sinks.out.print("Error: Invalid number of arguments.\n");
    return STATUS_FAILURE;
  }
  const std::string device_path = argv[1];
  const char* fpga_image_path = argv[2];
  const char* kernel_image_path = argv[3];

  sinks.out.print("Program to %s\n", device_path.c_str());

  if (!l_is_bin_file_name(fpga_image_path)) {
    sinks.out.print("Error: Not passing in an BIN file.\n");
    return STATUS_FAILURE;
  }

  size_t fpga_image_length = 0;
  // The FPGA image only has to be readable; its bytes are not used.
  if (!qel_loadFileIntoMemory(fpga_image_path, &fpga_image_length, sinks)) {
    sinks.out.print("Error: Unable to load BIN file into memory.\n");
    return STATUS_FAILURE;
  }

  size_t kernel_image_length = 0;
  const FileContents kernel_image = qel_loadFileIntoMemory(kernel_image_path, &kernel_image_length, sinks);
  if (!kernel_image) {
    sinks.out.print("Error: Failed to find vexx\n");
    return STATUS_NO_KERNEL_IMAGE;
  }

  std::string runtime_error;
  if (!qel_load_opencl_runtime(g_runtime, runtime_error)) {
    sinks.out.flush();
    sinks.err.print("fpga-program: cannot load the board's OpenCL runtime: %s\n", runtime_error.c_str());
    return STATUS_FAILURE;
  }

  std::vector<cl_device_id> devices;
  l_enumerate_devices(devices, sinks.out);
  std::string device_name;
  for (cl_device_id device : devices) {
    std::string name = l_device_name(device);
    if (l_device_matches(name, device_path)) {
      g_device = device;
      device_name = std::move(name);
      break;
    }
  }
  if (!g_device) {
    sinks.out.print("Failed to find requested device %s from %d devices\n", device_path.c_str(),
                    static_cast<int>(devices.size()));
    return STATUS_FAILURE;
  }
  sinks.out.print("Programming device: %s\n", device_name.c_str());

  cl_int status = CL_SUCCESS;
  g_context = g_runtime.clCreateContext(nullptr, 1, &g_device, ocl_notify, &sinks.out, &status);
  if (status != CL_SUCCESS) {
    dump_error("Failed clCreateContext.", status, sinks.out);
    return STATUS_FAILURE;
  }

  const unsigned char* binary = kernel_image.get();
  cl_int binary_status = CL_SUCCESS;
  g_program = g_runtime.clCreateProgramWithBinaryAndProgramDeviceNorvaneFPGA(
      g_context, 1, &g_device, &kernel_image_length, &binary, &binary_status, &status);
  if (status != CL_SUCCESS) {
    dump_error("Failed clCreateProgramWithBinary.", status, sinks.out);
    return STATUS_FAILURE;
  }

  sinks.out.print("Program succeed. \n");
  return 0;
}
