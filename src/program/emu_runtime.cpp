// An emulated board runtime with the OpenCL host calls fpga-program makes,
// so a board can be rehearsed on any machine. It is built under the name of
// the board's OpenCL runtime in the build tree only, and reached through
// LD_LIBRARY_PATH. The environment sets it up:
//   QEL_EMU_DEVICES  device names separated by ";" (unset: one board device,
//                    empty: none)
//   QEL_EMU_FAIL     a comma list of platform, devices, context, program:
//                    those calls fail
//   QEL_EMU_LOG      a file that each successful programming appends
//                    "programmed <device name> <N> bytes" to
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

// Only the API declared here leaves the library.
#pragma GCC visibility push(default)
#include "program/fpga_cl_ext.h"
#pragma GCC visibility pop

// Handles are the addresses of the structs below, and one shared Emulation object holds the
// platform, the devices and sets of the contexts and programs handed out. A host goes through the
// entry points in order: platform, devices, context, program, each step checking the handles it
// receives against that object. Programming touches no hardware: it checks the first bytes of each
// binary and appends to the log. Forced failures come after the argument checks, so a wrong call
// reports its own error first.
struct _cl_platform_id {};

struct _cl_device_id {
  std::string name;
};

// The device list is a copy of the caller's. A null notify implies a null user_data, since
// clCreateContext refuses user data without a callback.
struct _cl_context {
  std::vector<cl_device_id> devices;
  void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*);
  void* user_data;
};

struct _cl_program {
  cl_context context;
  std::vector<cl_device_id> devices;
};

namespace {

// What each failure named in QEL_EMU_FAIL returns.
constexpr cl_int PLATFORM_FAILURE = -1001;  // no platform found (ICD loader status)
// Also returned when no device fits the requested type or the device list is empty, so the code
// alone does not tell a forced failure from these.
constexpr cl_int DEVICES_FAILURE = CL_DEVICE_NOT_FOUND;
constexpr cl_int CONTEXT_FAILURE = CL_DEVICE_NOT_AVAILABLE;
constexpr cl_int PROGRAM_FAILURE = CL_INVALID_BINARY;

const char DEFAULT_DEVICE_NAME[] = "Emulated board (/dev/qel0)";
const char PROGRAMMING_FAILED[] = "emulated device programming failed";
// An array of characters, not a string literal, so sizeof is 4 and counts no terminating zero.
const unsigned char ELF_MAGIC[4] = {0x7f, 'E', 'L', 'F'};

// Keeps empty fields and returns at least one: "a;;b" gives "a", "" and "b", and "a;" gives "a"
// and "".
std::vector<std::string> l_split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    fields.push_back(text.substr(start, end - start));
  // After a trailing separator start equals the text's size, for which substr returns an empty
  // string instead of throwing.
  fields.push_back(text.substr(start));
  return fields;
}

std::string l_trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  // Blank text has to leave here: substr throws when its start is npos. Otherwise " program " has
  // its first character at 1 and its last at 7, so 7 characters are kept.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Devices and failure switches are settled in the constructor; afterwards only the context and
// program sets change, and they only grow.
class Emulation {
 public:
  Emulation() {
    const char* names = std::getenv("QEL_EMU_DEVICES");
    if (!names) {
      m_devices.push_back({DEFAULT_DEVICE_NAME});
    } else if (*names) {
      // Names are kept as written, without trimming: "A; B" names the second device " B", and an
      // empty field makes a device with an empty name.
      for (std::string& name : l_split(names, ';')) m_devices.push_back({std::move(name)});
    }
    // m_devices never changes from here on, so its addresses serve as handles.
    for (_cl_device_id& device : m_devices) m_device_handles.insert(&device);

    if (const char* failures = std::getenv("QEL_EMU_FAIL")) {
      // Fields are trimmed, so "devices, program" sets both switches. Words that match none of the
      // four are ignored.
      for (const std::string& field : l_split(failures, ',')) {
        const std::string call = l_trim(field);
        if (call == "platform") m_fail_platform = true;
        else if (call == "devices") m_fail_devices = true;
        else if (call == "context") m_fail_context = true;
        else if (call == "program") m_fail_program = true;
      }
    }
  }

  cl_platform_id platform() { return &m_platform; }
  const std::vector<_cl_device_id>& devices() const { return m_devices; }
  // The index is not checked: it must be below devices().size().
  cl_device_id device(size_t index) { return &m_devices[index]; }
  // Compares the pointer's value without following it, so null or a foreign pointer simply gives
  // false.
  bool is_device(cl_device_id device) const { return m_device_handles.count(device) != 0; }

  void add_context(cl_context context) { m_contexts.insert(context); }
  bool is_context(cl_context context) const { return m_contexts.count(context) != 0; }
  void add_program(cl_program program) { m_programs.insert(program); }

  bool fail_platform() const { return m_fail_platform; }
  bool fail_devices() const { return m_fail_devices; }
  bool fail_context() const { return m_fail_context; }
  bool fail_program() const { return m_fail_program; }

 private:
  _cl_platform_id m_platform;
  std::vector<_cl_device_id> m_devices;
  std::unordered_set<cl_device_id> m_device_handles;
  // Objects live until released, and nothing here releases them.
  std::unordered_set<cl_context> m_contexts;
  std::unordered_set<cl_program> m_programs;
  bool m_fail_platform = false;
  bool m_fail_devices = false;
  bool m_fail_context = false;
  bool m_fail_program = false;
};

// Lives until the process ends, like the handles it hands out.
Emulation& l_emulation() {
  // Built on the first call, so the device names and failures must be in the environment before
  // the first OpenCL call; later changes to them have no effect.
  static Emulation* emulation = new Emulation;
  return *emulation;
}

// Answers a clGet*Info query the standard way: a buffer too small for the
// value is refused, not filled in part.
cl_int l_answer(const void* data, size_t size, size_t value_size, void* value, size_t* size_ret) {
  // A null value asks for the size alone, which lets a caller allocate the buffer and ask again.
  if (value) {
    if (value_size < size) return CL_INVALID_VALUE;
    std::memcpy(value, data, size);
  }
  if (size_ret) *size_ret = size;
  return CL_SUCCESS;
}

bool l_device_type_matches(cl_device_type type) {
  // Each emulated device counts as an accelerator and as the default device: a mask of GPU alone
  // matches none, GPU with ACCELERATOR matches all.
  return type == CL_DEVICE_TYPE_ALL || (type & (CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_DEFAULT)) != 0;
}

bool l_valid_device_type(cl_device_type type) {
  const cl_device_type known = CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU |
                               CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM;
  // CL_DEVICE_TYPE_ALL is compared first because it has bits outside the known ones and would fail
  // the mask test.
  return type == CL_DEVICE_TYPE_ALL || (type != 0 && (type & ~known) == 0);
}

// The only context property is the platform, and it must be ours.
bool l_valid_properties(const cl_context_properties* properties, cl_platform_id platform) {
  if (!properties) return true;
  // The list holds name and value pairs ended by a zero name, hence the step of two. A list with
  // only the terminator is accepted, like a null one.
  for (; properties[0] != 0; properties += 2)
    if (properties[0] != CL_CONTEXT_PLATFORM || properties[1] != reinterpret_cast<cl_context_properties>(platform))
      return false;
  return true;
}

bool l_in_context(const _cl_context& context, cl_device_id device) {
  for (cl_device_id member : context.devices)
    if (member == device) return true;
  return false;
}

// Appends the record of one programming in a single write, so that runs
// sharing a log do not interleave their lines.
bool l_log(const std::string& lines) {
  // Read at each programming, unlike the other settings. Without a path there is nothing to
  // record, which counts as success.
  const char* path = std::getenv("QEL_EMU_LOG");
  if (!path || !*path) return true;
  // A pipe that nothing reads is refused (ENXIO) instead of waited on; once
  // open, the log is written in blocking mode.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  const int flags = fcntl(fd, F_GETFL);
  // With O_NONBLOCK left on, a write to a full pipe would fail with EAGAIN instead of waiting.
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    close(fd);
    return false;
  }
  ssize_t written;
  // Retries only when a signal interrupted the call before anything was written. A short write is
  // not continued, as a second write could land after another run's line; it is reported as a
  // failure.
  do {
    written = write(fd, lines.data(), lines.size());
  } while (written < 0 && errno == EINTR);
  const bool complete = written == static_cast<ssize_t>(lines.size());
  // close comes first in the condition so that the descriptor is released even after an incomplete
  // write.
  return close(fd) == 0 && complete;
}

// Works in passes: the arguments and all devices are checked before any status is written, then
// each binary gets its status, and the log is written only if all passed. With a good and a bad
// binary, binary_status holds CL_SUCCESS and CL_INVALID_BINARY, the call returns the latter and
// nothing is logged.
cl_int l_program_devices(const _cl_context& context, cl_uint num_devices, const cl_device_id* device_list,
                         const size_t* lengths, const unsigned char** binaries, cl_int* binary_status) {
  Emulation& emulation = l_emulation();
  if (num_devices == 0 || !device_list || !lengths || !binaries) return CL_INVALID_VALUE;
  for (cl_uint i = 0; i < num_devices; ++i)
    if (!emulation.is_device(device_list[i]) || !l_in_context(context, device_list[i])) return CL_INVALID_DEVICE;

  cl_int result = CL_SUCCESS;
  for (cl_uint i = 0; i < num_devices; ++i) {
    cl_int status = CL_SUCCESS;
    // A null binary of length 0 passes this test but stops at the length test below, so memcmp
    // never receives a null pointer.
    if (!binaries[i] && lengths[i] != 0) status = CL_INVALID_VALUE;
    else if (emulation.fail_program()) status = PROGRAM_FAILURE;
    else if (lengths[i] < sizeof ELF_MAGIC || std::memcmp(binaries[i], ELF_MAGIC, sizeof ELF_MAGIC) != 0)
      status = CL_INVALID_BINARY;
    if (binary_status) binary_status[i] = status;
    // Keeps the first failure, while the loop goes on to fill in the status of the remaining
    // devices.
    if (result == CL_SUCCESS) result = status;
  }
  if (result != CL_SUCCESS) return result;

  std::string lines;
  for (cl_uint i = 0; i < num_devices; ++i)
    lines += "programmed " + device_list[i]->name + " " + std::to_string(lengths[i]) + " bytes\n";
  // A log that cannot be written fails the whole programming, though each binary_status already
  // says success.
  return l_log(lines) ? CL_SUCCESS : CL_OUT_OF_RESOURCES;
}

}  // namespace

cl_int CL_API_CALL clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms) {
  if ((num_entries == 0 && platforms) || (!platforms && !num_platforms)) return CL_INVALID_VALUE;
  Emulation& emulation = l_emulation();
  if (emulation.fail_platform()) {
    if (num_platforms) *num_platforms = 0;
    return PLATFORM_FAILURE;
  }
  // The first check guarantees room for one entry whenever platforms is not null.
  if (platforms) platforms[0] = emulation.platform();
  if (num_platforms) *num_platforms = 1;
  return CL_SUCCESS;
}

cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type, cl_uint num_entries,
                                  cl_device_id* devices, cl_uint* num_devices) {
  Emulation& emulation = l_emulation();
  if (platform != emulation.platform()) return CL_INVALID_PLATFORM;
  if (!l_valid_device_type(device_type)) return CL_INVALID_DEVICE_TYPE;
  if ((num_entries == 0 && devices) || (!devices && !num_devices)) return CL_INVALID_VALUE;

  const size_t count = l_device_type_matches(device_type) ? emulation.devices().size() : 0;
  if (emulation.fail_devices() || count == 0) {
    if (num_devices) *num_devices = 0;
    return DEVICES_FAILURE;
  }
  if (devices)
    for (size_t i = 0; i < count && i < num_entries; ++i) devices[i] = emulation.device(i);
  // Reports how many devices match, not how many were stored: with three devices and num_entries
  // 2, two handles are written and the count is 3.
  if (num_devices) *num_devices = static_cast<cl_uint>(count);
  return CL_SUCCESS;
}

cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param_name, size_t param_value_size,
                                   void* param_value, size_t* param_value_size_ret) {
  Emulation& emulation = l_emulation();
  if (!emulation.is_device(device)) return CL_INVALID_DEVICE;
  switch (param_name) {
    case CL_DEVICE_NAME:
      // The size includes the terminating zero, so the caller receives a complete C string.
      return l_answer(device->name.c_str(), device->name.size() + 1, param_value_size, param_value,
                      param_value_size_ret);
    case CL_DEVICE_TYPE: {
      const cl_device_type type = CL_DEVICE_TYPE_ACCELERATOR;
      return l_answer(&type, sizeof type, param_value_size, param_value, param_value_size_ret);
    }
    case CL_DEVICE_PLATFORM: {
      const cl_platform_id platform = emulation.platform();
      return l_answer(&platform, sizeof platform, param_value_size, param_value, param_value_size_ret);
    }
    default:
      return CL_INVALID_VALUE;
  }
}

cl_context CL_API_CALL clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
                                       const cl_device_id* devices,
                                       void(CL_CALLBACK* pfn_notify)(const char*, const void*, size_t, void*),
                                       void* user_data, cl_int* errcode_ret) {
  Emulation& emulation = l_emulation();
  cl_int status = CL_SUCCESS;
  if (!l_valid_properties(properties, emulation.platform())) {
    status = CL_INVALID_PROPERTY;
  } else if (num_devices == 0 || !devices || (!pfn_notify && user_data)) {
    status = CL_INVALID_VALUE;
  } else {
    for (cl_uint i = 0; i < num_devices && status == CL_SUCCESS; ++i)
      if (!emulation.is_device(devices[i])) status = CL_INVALID_DEVICE;
  }
  if (status == CL_SUCCESS && emulation.fail_context()) status = CONTEXT_FAILURE;
  if (errcode_ret) *errcode_ret = status;
  if (status != CL_SUCCESS) return nullptr;

  // user_data is kept as a bare pointer and must stay valid for as long as a programming in this
  // context can fail.
  cl_context context = new _cl_context{std::vector<cl_device_id>(devices, devices + num_devices), pfn_notify, user_data};
  emulation.add_context(context);
  return context;
}

cl_program CL_API_CALL clCreateProgramWithBinaryAndProgramDeviceNorvaneFPGA(
    cl_context context, cl_uint num_devices, const cl_device_id* device_list, const size_t* lengths,
    const unsigned char** binaries, cl_int* binary_status, cl_int* errcode_ret) {
  Emulation& emulation = l_emulation();
  // Must come before the context is dereferenced. An unknown context has no callback to notify, so
  // the error code is the only report.
  if (!emulation.is_context(context)) {
    if (errcode_ret) *errcode_ret = CL_INVALID_CONTEXT;
    return nullptr;
  }
  const cl_int status = l_program_devices(*context, num_devices, device_list, lengths, binaries, binary_status);
  // Runs on the calling thread before the function returns, for bad arguments and log failures as
  // well as rejected binaries.
  if (status != CL_SUCCESS && context->notify) context->notify(PROGRAMMING_FAILED, nullptr, 0, context->user_data);
  if (errcode_ret) *errcode_ret = status;
  if (status != CL_SUCCESS) return nullptr;
  cl_program program = new _cl_program{context, std::vector<cl_device_id>(device_list, device_list + num_devices)};
  emulation.add_program(program);
  return program;
}
