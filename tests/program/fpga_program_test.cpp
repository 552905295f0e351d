// fpga-program run against the emulated board runtime, which the environment
// sets up: which devices exist, which runtime calls fail, and a log of every
// programming that proves which device received how many bytes. The program
// is the one that is installed; the emulation is reached through
// LD_LIBRARY_PATH, and without it the program finds no runtime.
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using qel::test::file_exists;
using qel::test::make_dirs;
using qel::test::read_file;
using qel::test::RunOptions;
using qel::test::TempDir;
using qel::test::write_file;

namespace {

// A kernel image only has to start like an ELF file for the emulation.
const std::string KERNEL_IMAGE = std::string("\x7f" "ELF\x01\x01\x01", 7) + std::string(57, '\x5a');  // 64 bytes
// The device the program is expected to see when QEL_EMU_DEVICES is unset. The path in parentheses
// is the part that a requested device path is matched against.
const std::string DEFAULT_DEVICE = "Emulated board (/dev/qel0)";

// One run of the program with everything it must print, return and cause to be logged. The name
// also becomes part of the gtest name, so it has to be unique within its suite and made of
// letters, digits and underscores.
struct Case {
  const char* name;
  std::vector<std::string> args;
  // No value and an empty string differ: {} leaves the variable unset and gives the default board,
  // while "" sets it to nothing, and the program then finds 0 devices.
  std::optional<std::string> devices;  // QEL_EMU_DEVICES; unset when empty
  std::string fail;                    // QEL_EMU_FAIL
  std::string out;
  std::string err;
  int status;
  std::string log;  // what the emulation must have logged; empty: no programming
};

// gtest uses this to print the parameter of a failing test, which would otherwise be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// A folder with the image files the cases name, used as the working folder.
class Fixture {
 public:
  // Lays out the files so that a case differs from its neighbour in one property. The FPGA images
  // with contents share the same 16 bytes, so where one of them is refused and another accepted,
  // the name made the difference.
  Fixture() {
    for (const char* name : {"image.bin", "IMAGE.BIN", "image.Bin", "image.rbf", "bin", ".bin"})
      write_file(m_dir / name, "fpga image bytes");
    // Unlike the empty kernel image below, this one is expected to load and lead to a successful
    // programming.
    write_file(m_dir / "empty.bin", "");
    // The folders carry the usual extensions so that the name test lets folder.bin through and the
    // refusal comes from loading it.
    make_dirs(m_dir / "folder.bin");
    make_dirs(m_dir / "folder.vexx");
    write_file(m_dir / "kernel.vexx", KERNEL_IMAGE);
    // The bytes of kernel.vexx under another extension, to show that the kernel image's name is
    // not tested.
    write_file(m_dir / "kernel.dat", KERNEL_IMAGE);
    // The ELF magic with its 0x7f byte moved from first place to last: the file loads like any
    // other, and it is the programming that must fail.
    write_file(m_dir / "notelf.vexx", "ELF\x7f and more");
    write_file(m_dir / "empty.vexx", "");
    // Nothing ever writes to these: opening one for reading must not wait.
    for (const char* name : {"pipe.bin", "pipe.vexx"}) mkfifo((m_dir / name).c_str(), 0600);
    // Names that no one can open, the superuser included.
    symlink("loop.vexx", (m_dir / "loop.vexx").c_str());
  }

  // For the test's own access to the files. The cases pass bare names to the program instead,
  // which resolves them against its working folder, so its messages can be compared without
  // knowing where the temporary folder is.
  std::string operator/(const std::string& name) const { return m_dir / name; }

  // The usual run, with the complete emulated runtime. It hands on to run_with_runtime, which
  // fixes the program, and that to run_program, which builds the environment and the argument
  // list; a test enters at the level where it needs to vary something.
  qel::test::RunResult run(const std::vector<std::string>& args, const std::optional<std::string>& devices,
                           const std::string& fail, const std::string& log) const {
    return run_with_runtime(qel::test::emulated_board_dir(), args, devices, fail, log);
  }

  // Runs with the runtime's libraries looked for in `runtime_dir` only.
  qel::test::RunResult run_with_runtime(const std::string& runtime_dir, const std::vector<std::string>& args,
                                        const std::optional<std::string>& devices = {}, const std::string& fail = "",
                                        const std::string& log = "") const {
    return run_program(qel::test::program("fpga-program"), runtime_dir, args, devices, fail, log);
  }

  // Runs the program at `program` with `runtime_dir` as LD_LIBRARY_PATH.
  qel::test::RunResult run_program(const std::string& program, const std::string& runtime_dir,
                                   const std::vector<std::string>& args, const std::optional<std::string>& devices = {},
                                   const std::string& fail = "", const std::string& log = "") const {
    RunOptions options;
    options.cwd = m_dir.path();
    options.set_env = {{"QEL_EMU_LOG", log}, {"LD_LIBRARY_PATH", runtime_dir}};
    // Both variables are listed as unset so that values in the environment of the test run cannot
    // change a case that says nothing about them.
    options.unset_env = {"QEL_EMU_DEVICES", "QEL_EMU_FAIL"};
    // Tests whether there is a value, not whether the text is empty, since an empty device list is
    // a case of its own.
    if (devices) options.set_env.emplace_back("QEL_EMU_DEVICES", *devices);
    if (!fail.empty()) options.set_env.emplace_back("QEL_EMU_FAIL", fail);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return qel::test::run(argv, options);
  }

 private:
  TempDir m_dir;
};

// Runs one case in a Fixture of its own, so no log exists beforehand and a log found afterwards
// comes from this run. Output, error text and status are compared in full, which makes any
// additional line a failure.
void check(const Case& c) {
  Fixture fixture;
  const std::string log = fixture / "programming.log";
  const auto r = fixture.run(c.args, c.devices, c.fail, log);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  // Where no programming is expected the log must not exist at all; an empty log file would fail
  // too. The streamed read_file is evaluated only when the expectation fails, so it does not run
  // on a missing file.
  if (c.log.empty())
    EXPECT_FALSE(file_exists(log)) << read_file(log);
  else
    EXPECT_EQ(read_file(log), c.log);
}

// The whole standard output of a successful run. The blank before the last newline is part of the
// text that the program must print.
std::string programmed(const std::string& device_path, const std::string& device_name) {
  return "Program to " + device_path + "\nProgramming device: " + device_name + "\nProgram succeed. \n";
}

// The line the emulation adds for one programming. By default the count is the kernel image's 7 +
// 57 = 64 bytes; the FPGA image has 16, so the number shows which of the two reached the device.
// For a device named "plain" the line is "programmed plain 64 bytes".
std::string logged(const std::string& device_name, size_t bytes = KERNEL_IMAGE.size()) {
  return "programmed " + device_name + " " + std::to_string(bytes) + " bytes\n";
}

// Without a "Program to" line, unlike the texts below: the number of arguments is judged before
// the device path is printed.
const std::string INVALID_COUNT = "Error: Invalid number of arguments.\n";
const std::string NOT_BIN = "Program to /dev/qel0\nError: Not passing in an BIN file.\n";
// The two load failures differ in status as well as text: the cases expect 1 for the FPGA image
// and 255 for the kernel image.
const std::string BIN_NOT_LOADED = "Program to /dev/qel0\nError: Unable to load BIN file into memory.\n";
const std::string KERNEL_NOT_LOADED = "Program to /dev/qel0\nError: Failed to find vexx\n";
// Constants at file scope are initialised in the order they are defined, so this one and the next
// must stay below DEFAULT_DEVICE and KERNEL_IMAGE, from which they are built.
const std::string PROGRAMMED_DEFAULT = programmed("/dev/qel0", DEFAULT_DEVICE);
const std::string LOGGED_DEFAULT = logged(DEFAULT_DEVICE);

// Adds nothing to the gtest class; a type of its own gives this group its own suite, to which the
// list of cases below is bound.
class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, ChecksArgumentsAndLoadsBothImages) { check(GetParam()); }

// The cases fix the order of the checks: number of arguments, extension, FPGA image, kernel image,
// runtime. Those with two faults prove it, as absent.bin with absent.vexx must report the first
// alone. The lambda names the tests, for example
// FpgaProgram/CommandLine.ChecksArgumentsAndLoadsBothImages/no_arguments.
INSTANTIATE_TEST_SUITE_P(
    FpgaProgram, CommandLine,
    testing::Values(
        Case{"no_arguments", {}, {}, "", INVALID_COUNT, "", 1, ""},
        Case{"two_arguments", {"/dev/qel0", "image.bin"}, {}, "", INVALID_COUNT, "", 1, ""},
        Case{"four_arguments", {"/dev/qel0", "image.bin", "kernel.vexx", "kernel.vexx"}, {}, "", INVALID_COUNT, "",
             1, ""},
        Case{"rbf_image_refused", {"/dev/qel0", "image.rbf", "kernel.vexx"}, {}, "", NOT_BIN, "", 1, ""},
        Case{"mixed_case_extension_refused", {"/dev/qel0", "image.Bin", "kernel.vexx"}, {}, "", NOT_BIN, "", 1, ""},
        Case{"name_shorter_than_extension_refused", {"/dev/qel0", "bin", "kernel.vexx"}, {}, "", NOT_BIN, "", 1, ""},
        // The name is tested before the file is looked at.
        Case{"missing_rbf_refused_by_name", {"/dev/qel0", "absent.rbf", "kernel.vexx"}, {}, "", NOT_BIN, "", 1, ""},
        Case{"upper_case_extension_accepted", {"/dev/qel0", "IMAGE.BIN", "kernel.vexx"}, {}, "", PROGRAMMED_DEFAULT,
             "", 0, LOGGED_DEFAULT},
        Case{"name_that_is_only_the_extension", {"/dev/qel0", ".bin", "kernel.vexx"}, {}, "", PROGRAMMED_DEFAULT, "",
             0, LOGGED_DEFAULT},
        Case{"empty_fpga_image_loads", {"/dev/qel0", "empty.bin", "kernel.vexx"}, {}, "", PROGRAMMED_DEFAULT, "", 0,
             LOGGED_DEFAULT},
        Case{"missing_fpga_image", {"/dev/qel0", "absent.bin", "kernel.vexx"}, {}, "", BIN_NOT_LOADED,
             "Couldn't open file absent.bin for reading\n", 1, ""},
        Case{"fpga_image_is_a_folder", {"/dev/qel0", "folder.bin", "kernel.vexx"}, {}, "", BIN_NOT_LOADED,
             "Couldn't open file folder.bin for reading\n", 1, ""},
        Case{"fpga_image_is_a_pipe", {"/dev/qel0", "pipe.bin", "kernel.vexx"}, {}, "", BIN_NOT_LOADED,
             "Couldn't open file pipe.bin for reading\n", 1, ""},
        Case{"kernel_image_is_a_pipe", {"/dev/qel0", "image.bin", "pipe.vexx"}, {}, "", KERNEL_NOT_LOADED,
             "Couldn't open file pipe.vexx for reading\n", 255, ""},
        Case{"fpga_image_loaded_before_kernel_image", {"/dev/qel0", "absent.bin", "absent.vexx"}, {}, "",
             BIN_NOT_LOADED, "Couldn't open file absent.bin for reading\n", 1, ""},
        Case{"missing_kernel_image", {"/dev/qel0", "image.bin", "absent.vexx"}, {}, "", KERNEL_NOT_LOADED,
             "Couldn't open file absent.vexx for reading\n", 255, ""},
        Case{"kernel_image_is_a_folder", {"/dev/qel0", "image.bin", "folder.vexx"}, {}, "", KERNEL_NOT_LOADED,
             "Couldn't open file folder.vexx for reading\n", 255, ""},
        Case{"kernel_image_is_a_link_to_itself", {"/dev/qel0", "image.bin", "loop.vexx"}, {}, "", KERNEL_NOT_LOADED,
             "Couldn't open file loop.vexx for reading\n", 255, ""},
        Case{"fpga_image_below_a_file", {"/dev/qel0", "kernel.vexx/image.bin", "kernel.vexx"}, {}, "",
             BIN_NOT_LOADED, "Couldn't open file kernel.vexx/image.bin for reading\n", 1, ""},
        // Both images are loaded before the runtime is asked anything.
        Case{"missing_kernel_image_before_runtime", {"/dev/qel0", "image.bin", "absent.vexx"}, {}, "platform",
             KERNEL_NOT_LOADED, "Couldn't open file absent.vexx for reading\n", 255, ""},
        Case{"kernel_image_name_not_tested", {"/dev/qel0", "image.bin", "kernel.dat"}, {}, "", PROGRAMMED_DEFAULT, "",
             0, LOGGED_DEFAULT},
        // The options stand alone; among three arguments they are names like any other.
        Case{"help_among_three_is_the_device_path", {"--help", "image.rbf", "kernel.vexx"}, {}, "",
             "Program to --help\nError: Not passing in an BIN file.\n", "", 1, ""},
        Case{"version_among_three_is_the_device_path", {"--version", "image.bin", "kernel.vexx"}, {}, "",
             "Program to --version\nFailed to find requested device --version from 1 devices\n", "", 1, ""},
        Case{"help_with_one_more_argument", {"--help", "image.bin"}, {}, "", INVALID_COUNT, "", 1, ""},
        Case{"version_and_help", {"--version", "--help"}, {}, "", INVALID_COUNT, "", 1, ""},
        Case{"short_version_is_not_an_option", {"-v"}, {}, "", INVALID_COUNT, "", 1, ""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// 5 + 248 = 253 characters, or 255 once the parentheses are added. This length must still match,
// while the path below, one character longer and 256 with its parentheses, must match nothing.
const std::string LONG_PATH_253 = "/dev/" + std::string(248, 'p');
const std::string LONG_PATH_254 = LONG_PATH_253 + "p";
// The longest name that fits the 1024-byte name buffer with its terminator, and one byte more.
const std::string NAME_1023 = std::string(1023 - 12, 'n') + " (/dev/qel1)";
// The additional byte goes in front so that the name still ends in "(/dev/qel1)". It would match
// if it could be read, so a case that skips it shows that length alone was the cause.
const std::string NAME_1024 = "n" + NAME_1023;

// Both images named here load without trouble, which leaves the device or the runtime to decide
// the outcome.
std::vector<std::string> args_for(const std::string& device_path) {
  return {device_path, "image.bin", "kernel.vexx"};
}

// The count is of the devices that were enumerated, not of those that came close to matching:
// asking for /dev/qel3 among two boards ends in "from 2 devices". The text goes to standard
// output, as the cases expect an empty error stream.
std::string not_found(const std::string& device_path, int count) {
  return "Program to " + device_path + "\nFailed to find requested device " + device_path + " from " +
         std::to_string(count) + " devices\n";
}

// Uses the same check as CommandLine, with valid images and a varying device list.
class DeviceMatching : public testing::TestWithParam<Case> {};

TEST_P(DeviceMatching, ProgramsTheRequestedDevice) { check(GetParam()); }

// A device matches when the first "(path)" in its name is also the end of the name. In "Board B
// (/dev/qel1) (/dev/qel1)" the first one is at offset 8 with text after it, so the device is
// refused although its name ends rightly. "(/dev/qel10)" does not contain "(/dev/qel1)". The path
// /dev/qel0 is the exception: it takes the first device whatever its name. For an unreadable name
// the program prints nothing, while the emulation's log still has all 1024 characters.
INSTANTIATE_TEST_SUITE_P(
    FpgaProgram, DeviceMatching,
    testing::Values(
        Case{"default_board", args_for("/dev/qel0"), {}, "", PROGRAMMED_DEFAULT, "", 0, LOGGED_DEFAULT},
        Case{"default_board_has_no_other_path", args_for("/dev/qel1"), {}, "", not_found("/dev/qel1", 1), "", 1, ""},
        Case{"suffix_selects_device", args_for("/dev/qel1"), "Board A (/dev/qel0);Board B (/dev/qel1)", "",
             programmed("/dev/qel1", "Board B (/dev/qel1)"), "", 0, logged("Board B (/dev/qel1)")},
        Case{"path_followed_by_more_text_skipped", args_for("/dev/qel1"),
             "Board B (/dev/qel1) spare;Board C (/dev/qel1)", "", programmed("/dev/qel1", "Board C (/dev/qel1)"), "",
             0, logged("Board C (/dev/qel1)")},
        Case{"first_of_two_carrying_the_path", args_for("/dev/qel1"), "Board B (/dev/qel1);Board C (/dev/qel1)", "",
             programmed("/dev/qel1", "Board B (/dev/qel1)"), "", 0, logged("Board B (/dev/qel1)")},
        Case{"only_the_first_occurrence_counts", args_for("/dev/qel1"), "Board B (/dev/qel1) (/dev/qel1)", "",
             not_found("/dev/qel1", 1), "", 1, ""},
        Case{"name_that_is_only_the_path", args_for("/dev/qel1"), "(/dev/qel1)", "",
             programmed("/dev/qel1", "(/dev/qel1)"), "", 0, logged("(/dev/qel1)")},
        Case{"longer_path_in_name_not_matched", args_for("/dev/qel1"), "Board A (/dev/qel10)", "",
             not_found("/dev/qel1", 1), "", 1, ""},
        Case{"path_without_parentheses_not_matched", args_for("/dev/qel1"), "Board A /dev/qel1", "",
             not_found("/dev/qel1", 1), "", 1, ""},
        Case{"first_path_takes_first_device_without_path", args_for("/dev/qel0"), "plain;other", "",
             programmed("/dev/qel0", "plain"), "", 0, logged("plain")},
        Case{"first_path_takes_first_device_with_other_path", args_for("/dev/qel0"),
             "Board A (/dev/qel1);Board B (/dev/qel0)", "", programmed("/dev/qel0", "Board A (/dev/qel1)"), "", 0,
             logged("Board A (/dev/qel1)")},
        Case{"no_device_among_two", args_for("/dev/qel3"), "Board A (/dev/qel1);Board B (/dev/qel2)", "",
             not_found("/dev/qel3", 2), "", 1, ""},
        Case{"no_devices_at_all", args_for("/dev/qel0"), "", "",
             "Program to /dev/qel0\nFailed clGetDeviceIDs.\nError code: -1\n"
             "Failed to find requested device /dev/qel0 from 0 devices\n",
             "", 1, ""},
        Case{"unnamed_device", args_for("/dev/qel0"), ";Board B (/dev/qel1)", "", programmed("/dev/qel0", ""), "", 0,
             logged("")},
        Case{"longest_name_fits", args_for("/dev/qel1"), NAME_1023, "", programmed("/dev/qel1", NAME_1023), "", 0,
             logged(NAME_1023)},
        // A name the buffer cannot hold is read as empty, never cut short.
        Case{"name_too_long_to_read_skipped", args_for("/dev/qel1"), NAME_1024 + ";Board B (/dev/qel1)", "",
             programmed("/dev/qel1", "Board B (/dev/qel1)"), "", 0, logged("Board B (/dev/qel1)")},
        Case{"name_too_long_to_read_is_empty", args_for("/dev/qel0"), NAME_1024, "", programmed("/dev/qel0", ""), "",
             0, logged(NAME_1024)},
        Case{"longest_path_matches", args_for(LONG_PATH_253), "Board (" + LONG_PATH_253 + ")", "",
             programmed(LONG_PATH_253, "Board (" + LONG_PATH_253 + ")"), "", 0, logged("Board (" + LONG_PATH_253 + ")")},
        Case{"path_too_long_matches_nothing", args_for(LONG_PATH_254), "Board (" + LONG_PATH_254 + ")", "",
             not_found(LONG_PATH_254, 1), "", 1, ""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The callback line is the runtime's own message, and it must appear before the program reports
// the failed call. A forced failure and a kernel image that the emulation refuses share this text.
const std::string PROGRAMMING_FAILED =
    "Program to /dev/qel0\nProgramming device: Emulated board (/dev/qel0)\n"
    "  OpenCL Notification Callback: emulated device programming failed\n"
    "Failed clCreateProgramWithBinary.\nError code: -42\n";

// Here the `fail` field matters: it becomes QEL_EMU_FAIL and names the runtime calls that are to
// fail.
class RuntimeFailures : public testing::TestWithParam<Case> {};

TEST_P(RuntimeFailures, AreReported) { check(GetParam()); }

// A failed platform query does not end the run: the device query is still made and fails in turn,
// and the search then ends with 0 devices, giving three messages. A failed context does end it. In
// "program, context" the names stand in the reverse of the calling order, which shows that the
// first call to fail is reported, not the first one listed.
INSTANTIATE_TEST_SUITE_P(
    FpgaProgram, RuntimeFailures,
    testing::Values(
        // Enumeration failures are reported and passed over.
        Case{"platform", args_for("/dev/qel0"), {}, "platform",
             "Program to /dev/qel0\nFailed clGetPlatformIDs.\nError code: -1001\n"
             "Failed clGetDeviceIDs.\nError code: -32\n"
             "Failed to find requested device /dev/qel0 from 0 devices\n",
             "", 1, ""},
        Case{"devices", args_for("/dev/qel0"), {}, "devices",
             "Program to /dev/qel0\nFailed clGetDeviceIDs.\nError code: -1\n"
             "Failed to find requested device /dev/qel0 from 0 devices\n",
             "", 1, ""},
        Case{"context", args_for("/dev/qel0"), {}, "context",
             "Program to /dev/qel0\nProgramming device: Emulated board (/dev/qel0)\n"
             "Failed clCreateContext.\nError code: -2\n",
             "", 1, ""},
        Case{"program", args_for("/dev/qel0"), {}, "program", PROGRAMMING_FAILED, "", 1, ""},
        Case{"context_before_program", args_for("/dev/qel0"), {}, "program, context",
             "Program to /dev/qel0\nProgramming device: Emulated board (/dev/qel0)\n"
             "Failed clCreateContext.\nError code: -2\n",
             "", 1, ""},
        Case{"kernel_image_not_elf", {"/dev/qel0", "image.bin", "notelf.vexx"}, {}, "", PROGRAMMING_FAILED, "", 1, ""},
        Case{"kernel_image_empty", {"/dev/qel0", "image.bin", "empty.vexx"}, {}, "", PROGRAMMING_FAILED, "", 1, ""},
        // A procfs file states a size of 0 and cannot be sought to its end:
        // the stated size is read, so it loads as an empty image.
        Case{"kernel_image_of_stated_size_zero", {"/dev/qel0", "image.bin", "/proc/self/status"}, {}, "",
             PROGRAMMING_FAILED, "", 1, ""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Two programmings into one existing log, to prove that the emulation appends and that the count
// follows the image in use.
TEST(ProgrammingLog, AppendsOneLinePerProgrammingWithTheImageSize) {
  Fixture fixture;
  const std::string log = fixture / "programming.log";
  // This line must still be there at the end; a log opened with truncation would lose it.
  write_file(log, "earlier\n");
  // 64 + 100000 = 100064 bytes. The tail is all zero bytes, so a length taken as for a C string
  // would come out too small.
  const std::string big_kernel = KERNEL_IMAGE + std::string(100000, '\0');
  write_file(fixture / "big.vexx", big_kernel);
  const std::string devices = "Board A (/dev/qel0);Board B (/dev/qel1)";

  // The second board is programmed first, so the order of the log lines can be told from the order
  // of the devices.
  auto r = fixture.run({"/dev/qel1", "image.bin", "big.vexx"}, devices, "", log);
  EXPECT_EQ(r.out, programmed("/dev/qel1", "Board B (/dev/qel1)"));
  EXPECT_EQ(r.status, 0);
  r = fixture.run(args_for("/dev/qel0"), devices, "", log);
  EXPECT_EQ(r.out, programmed("/dev/qel0", "Board A (/dev/qel0)"));
  EXPECT_EQ(r.status, 0);

  EXPECT_EQ(read_file(log), "earlier\n" + logged("Board B (/dev/qel1)", big_kernel.size()) +
                                logged("Board A (/dev/qel0)"));
}

// A programming the emulation cannot record is not reported as done. A pipe
// that nothing reads cannot take the record either, and is not waited on.
TEST(ProgrammingLog, UnwritableLogFailsTheProgramming) {
  Fixture fixture;
  // Both names already exist in the Fixture, one as a folder and one as a pipe without a reader,
  // so neither can be opened as an ordinary log.
  for (const char* log : {"folder.bin", "pipe.bin"}) {
    const auto r = fixture.run(args_for("/dev/qel0"), {}, "", fixture / log);
    // The error code is -5 here and -42 for a refused image, so this failure cannot be mistaken
    // for a bad kernel file.
    EXPECT_EQ(r.out,
              "Program to /dev/qel0\nProgramming device: Emulated board (/dev/qel0)\n"
              "  OpenCL Notification Callback: emulated device programming failed\n"
              "Failed clCreateProgramWithBinary.\nError code: -5\n")
        << log;
    EXPECT_EQ(r.err, "") << log;
    EXPECT_EQ(r.status, 1) << log;
  }
}

// A kernel file that reports a size larger than it can give: a sysfs attribute
// says 4096 bytes and yields a short text. Both images are refused after the
// short read, each with its own status.
TEST(ShortRead, ReportsTheBytesReadAndTheSize) {
  // Stays empty until a suitable file is found. Which of the candidates exist, and what they hold,
  // depends on the running kernel, so they are tried in turn.
  std::string source;
  for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/uevent_helper",
                                "/sys/kernel/profiling"}) {
    struct stat info;
    // The conditions run from left to right: the file is read only once it is known to be a
    // regular file that this user may read. It qualifies when it yields fewer bytes than its
    // stated size.
    if (stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && access(candidate, R_OK) == 0 &&
        read_file(candidate).size() < static_cast<size_t>(info.st_size)) {
      source = candidate;
      break;
    }
  }
  if (source.empty()) GTEST_SKIP() << "no file here reports more bytes than it gives";
  struct stat info;
  ASSERT_EQ(stat(source.c_str(), &info), 0);
  // Measured from the chosen file instead of written out, because its text differs between
  // systems.
  const std::string counts = std::to_string(read_file(source).size()) + " out of " + std::to_string(info.st_size);
  // The message must repeat the path as it was given to the program: for the first run that is the
  // name of the link, not the file it leads to.
  auto with_path = [&](const std::string& path) { return "Error reading " + path + ". Read only " + counts + " bytes\n"; };

  Fixture fixture;
  // The link gives the file a name ending in .bin, without which the name test would refuse it
  // before any read. The kernel image's name is not tested, so the second run passes the path
  // directly.
  ASSERT_EQ(symlink(source.c_str(), (fixture / "short.bin").c_str()), 0);
  const std::string log = fixture / "programming.log";
  auto r = fixture.run({"/dev/qel0", "short.bin", "kernel.vexx"}, {}, "", log);
  EXPECT_EQ(r.out, BIN_NOT_LOADED);
  EXPECT_EQ(r.err, with_path("short.bin"));
  EXPECT_EQ(r.status, 1);

  r = fixture.run({"/dev/qel0", "image.bin", source}, {}, "", log);
  EXPECT_EQ(r.out, KERNEL_NOT_LOADED);
  EXPECT_EQ(r.err, with_path(source));
  EXPECT_EQ(r.status, 255);
  // Both runs were given this log, so one test covers the two.
  EXPECT_FALSE(file_exists(log));
}

// Only the first line of the help is fixed here. The remaining text may change as long as it still
// mentions both options.
const std::string USAGE_START = "Usage: fpga-program <device> <fpga-image>.bin <kernel-image>\n";

TEST(HelpAndVersion, PrintedAloneWithStatusZero) {
  Fixture fixture;
  const auto help = fixture.run({"--help"}, {}, "", "");
  EXPECT_EQ(help.out.compare(0, USAGE_START.size(), USAGE_START), 0) << help.out;
  for (const char* option : {"--help", "--version"}) EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
  // The short form is compared with the long one's output, so the two cannot drift apart.
  const auto short_help = fixture.run({"-h"}, {}, "", "");
  EXPECT_EQ(short_help.out, help.out);
  EXPECT_EQ(short_help.status, 0);

  const auto version = fixture.run({"--version"}, {}, "", "");
  // Joined at compile time, so VEXL_VERSION has to be a string literal, and the test has to be
  // built with the same value as the program it runs.
  EXPECT_EQ(version.out, "fpga-program " VEXL_VERSION "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.status, 0);
}

// The reason is the dynamic loader's own text, so the expected strings below follow glibc's
// wording and depend on it.
std::string cannot_load(const std::string& reason) {
  return "fpga-program: cannot load the board's OpenCL runtime: " + reason + "\n";
}

// The three libraries in the order in which they must be loaded; the tests below rely on it to
// know which one is reported first when several are missing.
const std::string BOARD_LIBRARY = "libnorvane_r12soc32_mmd.so.1";
const std::string HARDWARE_LAYER = "libveltrixhalmmd.so.1";
const std::string OPENCL_RUNTIME = "libveltrixcl.so.1";

// A runtime folder holding copies of the emulation's libraries, each under
// the name it is given.
struct RuntimeFolder {
  // Each pair is the name in the new folder, then the emulation's library to copy. They may
  // differ, which lets a test put one library under the name of another. copy_file throws when it
  // fails, so a test does not go on with a half-filled folder.
  explicit RuntimeFolder(const std::vector<std::pair<std::string, std::string>>& names) {
    for (const auto& [name, source] : names)
      std::filesystem::copy_file(qel::test::emulated_board_dir() + "/" + source, dir / name);
  }
  TempDir dir;
};

// Where the board's runtime is incomplete, one line on standard error names
// what is missing, and nothing is programmed.
TEST(RuntimeLoading, MissingLibraryIsNamed) {
  // Each case has one library more than the one before it, so the name reported moves one step
  // along the loading order. With nothing present the board library is named, although all three
  // are missing.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> present;
    std::string missing;
  } cases[] = {
      {"no library", {}, BOARD_LIBRARY},
      {"board library only", {{BOARD_LIBRARY, BOARD_LIBRARY}}, HARDWARE_LAYER},
      {"no OpenCL runtime", {{BOARD_LIBRARY, BOARD_LIBRARY}, {HARDWARE_LAYER, HARDWARE_LAYER}}, OPENCL_RUNTIME},
  };
  Fixture fixture;
  const std::string log = fixture / "programming.log";
  for (const auto& c : cases) {
    RuntimeFolder runtime(c.present);
    const auto r = fixture.run_with_runtime(runtime.dir.path(), args_for("/dev/qel0"), {}, "", log);
    // The device line is already out: the runtime is loaded after the arguments and images have
    // been dealt with.
    EXPECT_EQ(r.out, "Program to /dev/qel0\n") << c.name;
    // The library appears by its bare name, as no file was found to give it a folder.
    EXPECT_EQ(r.err, cannot_load(c.missing + ": cannot open shared object file: No such file or directory")) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
  // The log path is shared by the three runs, so a programming in any of them would show here.
  EXPECT_FALSE(file_exists(log));
}

TEST(RuntimeLoading, MissingCallIsNamed) {
  // A library under the runtime's name that lacks the OpenCL calls.
  RuntimeFolder runtime({{BOARD_LIBRARY, BOARD_LIBRARY}, {HARDWARE_LAYER, HARDWARE_LAYER}, {OPENCL_RUNTIME, HARDWARE_LAYER}});
  Fixture fixture;
  const auto r = fixture.run_with_runtime(runtime.dir.path(), args_for("/dev/qel0"));
  EXPECT_EQ(r.out, "Program to /dev/qel0\n");
  // Here a file was found, so the loader names it with its folder. clGetPlatformIDs is the call
  // that must be reported, though the library lacks the other OpenCL calls too.
  EXPECT_EQ(r.err, cannot_load(runtime.dir / OPENCL_RUNTIME + ": undefined symbol: clGetPlatformIDs"));
  EXPECT_EQ(r.status, 1);
}

// The program as installed, host/<arch>/bin/fpga-program, with a folder
// host/<arch>/lib beside its folder where a board may keep its runtime.
struct InstalledProgram {
  // The program is copied, not linked: it finds its folder from its resolved path, and a link
  // would lead back to where the original lies, away from this lib folder.
  InstalledProgram() {
    make_dirs(root / "bin");
    make_dirs(root / "lib");
    std::filesystem::copy_file(qel::test::program("fpga-program"), program);
  }
  // Must stay ahead of the two members below. Members are initialised in the order of declaration
  // and before the constructor's body, so at that point root exists but bin and lib do not; this
  // is why only root is resolved and "/bin/../lib" is appended as plain text.
  TempDir root;
  const std::string program = root / "bin/fpga-program";
  // How the program names the folder in its messages: from its own resolved path.
  const std::string lib = std::filesystem::canonical(root.path()).string() + "/bin/../lib";
};

// Takes the same pairs as RuntimeFolder but fills a folder that already exists. copy_file refuses
// to replace a file, so a name may occur just once per folder.
void copy_layers(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& [name, source] : names)
    std::filesystem::copy_file(qel::test::emulated_board_dir() + "/" + source, folder + "/" + name);
}

// A runtime missing from the loader's folders is looked for in ../lib beside
// the program's folder, after them; whatever the loader finds comes first.
TEST(RuntimeLoading, BesideTheProgramAfterTheLoadersFolders) {
  const std::vector<std::pair<std::string, std::string>> whole = {
      {BOARD_LIBRARY, BOARD_LIBRARY}, {HARDWARE_LAYER, HARDWARE_LAYER}, {OPENCL_RUNTIME, OPENCL_RUNTIME}};
  // Loads, but lacks the OpenCL calls.
  const std::vector<std::pair<std::string, std::string>> without_calls = {
      {BOARD_LIBRARY, BOARD_LIBRARY}, {HARDWARE_LAYER, HARDWARE_LAYER}, {OPENCL_RUNTIME, HARDWARE_LAYER}};
  // The two folders are given different contents so that the result tells which was used. With the
  // whole runtime in the path and the one without calls beside, success proves that the path came
  // first. With the two exchanged the run must fail: a library that was found but lacks a call is
  // not replaced by the one beside. In the split case the board library comes from the path and
  // the other two from beside. When both are empty, the loader's message about the bare name is
  // the one shown.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> in_path;  // in LD_LIBRARY_PATH
    std::vector<std::pair<std::string, std::string>> beside;   // in ../lib
    bool not_a_library_beside;                                 // OPENCL_RUNTIME beside is a text file
    std::string err;  // "{lib}" and "{path}" stand for the two folders; empty: programmed
  } cases[] = {
      {"only beside", {}, whole, false, ""},
      {"layers split between the two", {{BOARD_LIBRARY, BOARD_LIBRARY}}, whole, false, ""},
      {"the loader's first", whole, without_calls, false, ""},
      {"the loader's even when it lacks the calls", without_calls, whole, false,
       "{path}/" + OPENCL_RUNTIME + ": undefined symbol: clGetPlatformIDs"},
      {"beside and lacking the calls", {}, without_calls, false,
       "{lib}/" + OPENCL_RUNTIME + ": undefined symbol: clGetPlatformIDs"},
      {"beside and not a library", {}, {{BOARD_LIBRARY, BOARD_LIBRARY}, {HARDWARE_LAYER, HARDWARE_LAYER}}, true,
       "{lib}/" + OPENCL_RUNTIME + ": invalid ELF header"},
      {"nowhere", {}, {}, false, BOARD_LIBRARY + ": cannot open shared object file: No such file or directory"},
  };
  Fixture fixture;
  for (const auto& c : cases) {
    // New folders for each case, since libraries left from an earlier one would change what is
    // found.
    InstalledProgram installed;
    TempDir in_path;
    copy_layers(in_path.path(), c.in_path);
    copy_layers(installed.root / "lib", c.beside);
    // The case leaves this library out of its list, so the name is free. 100 bytes are more than
    // the 64 of a 64-bit ELF header, so the loader reads a header and rejects its contents; for a
    // file below that size glibc reports "file too short" instead.
    if (c.not_a_library_beside) write_file(installed.root / ("lib/" + OPENCL_RUNTIME), std::string(100, 'x'));
    const std::string log = fixture / "programming.log";
    // The Fixture is shared and the log is appended to, so the lines of an earlier case have to
    // go. Removing a log that does not exist is not an error.
    std::filesystem::remove(log);
    const auto r = fixture.run_program(installed.program, in_path.path(), args_for("/dev/qel0"), {}, "", log);
    // Works on a copy, because the folders that replace the words are new in every round. A text
    // with neither word, as in the last case, stays as it is, and an empty one stays empty and so
    // still means success.
    std::string err = c.err;
    for (const auto& [word, folder] : {std::pair{std::string("{lib}"), installed.lib},
                                       std::pair{std::string("{path}"), in_path.path()}})
      if (size_t at = err.find(word); at != std::string::npos) err.replace(at, word.size(), folder);
    if (err.empty()) {
      EXPECT_EQ(r.out, PROGRAMMED_DEFAULT) << c.name;
      EXPECT_EQ(r.err, "") << c.name;
      EXPECT_EQ(r.status, 0) << c.name;
      EXPECT_EQ(read_file(log), LOGGED_DEFAULT) << c.name;
    } else {
      // On failure standard output ends after the device line, and the reason goes to standard
      // error alone.
      EXPECT_EQ(r.out, "Program to /dev/qel0\n") << c.name;
      EXPECT_EQ(r.err, cannot_load(err)) << c.name;
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_FALSE(file_exists(log)) << c.name;
    }
  }
}

// Started through a link elsewhere, the program still looks beside its own
// folder, as the package's /usr/bin/fpga-program link has it.
TEST(RuntimeLoading, BesideTheProgramThroughALink) {
  InstalledProgram installed;
  copy_layers(installed.root / "lib",
              {{BOARD_LIBRARY, BOARD_LIBRARY}, {HARDWARE_LAYER, HARDWARE_LAYER}, {OPENCL_RUNTIME, OPENCL_RUNTIME}});
  TempDir links;
  // The link lies in a folder of its own with no libraries near it. A program that looked beside
  // the path it was started by would find nothing.
  ASSERT_EQ(symlink(installed.program.c_str(), (links / "fpga-program").c_str()), 0);
  // An empty folder as LD_LIBRARY_PATH, so that the runtime has to come from the installed lib
  // folder.
  TempDir no_runtime;
  Fixture fixture;
  const auto r = fixture.run_program(links / "fpga-program", no_runtime.path(), args_for("/dev/qel0"), {}, "",
                                     fixture / "programming.log");
  EXPECT_EQ(r.out, PROGRAMMED_DEFAULT);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Everything decided before the board is asked anything prints and ends the
// same with or without a runtime.
TEST(RuntimeLoading, NotNeededBeforeTheBoardIsAsked) {
  Fixture fixture;
  TempDir no_runtime;
  // One set of arguments for each way to end early: wrong count, help, version, wrong extension,
  // and either image missing. A runtime loaded at start-up would turn these into loader errors
  // when none is present.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"--help"},
           {"--version"},
           {"/dev/qel0", "image.rbf", "kernel.vexx"},
           {"/dev/qel0", "absent.bin", "kernel.vexx"},
           {"/dev/qel0", "image.bin", "absent.vexx"}}) {
    // The run with the runtime supplies the expected values, so this test states only that the two
    // agree; the exact texts are fixed by the CommandLine and HelpAndVersion tests.
    const auto with = fixture.run(args, {}, "", "");
    const auto without = fixture.run_with_runtime(no_runtime.path(), args);
    EXPECT_EQ(without.out, with.out) << testing::PrintToString(args);
    EXPECT_EQ(without.err, with.err) << testing::PrintToString(args);
    EXPECT_EQ(without.status, with.status) << testing::PrintToString(args);
  }
}

}  // namespace
