// Timings of the HDL component specification reader:
//  1. loading scales linearly: 20,000 components, or one component with
//     20,000 inputs, take at most about 2.2 times as long as half as many;
//  2. the text search of the file checks against grep -F on a 200 MB
//     Verilog-like file with 200 keys found only in its last lines: at least
//     a fifth of grep's throughput with keys unlike the text, at least half
//     with keys that look like its identifiers.
// Prints each figure and exits with status 1 when one is missed.
//
// Usage: efi_bench [--dir FOLDER] [--mb SIZE] [--only load|search]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "efi/EFISpec.h"
#include "efi/EFISpecXml.h"
#include "efi/EFISpecXmlLoader.h"

// Builds synthetic inputs in a fresh temporary folder, times the loader and the text search on
// them, and turns the timings into a verdict. main makes the folder, runs bench_load and
// bench_search, each of which returns whether all its limits were met, and then removes the
// folder. The generators write their files before a clock starts, and best_of does the timing of
// whatever body it is handed. A limit that is missed lets the remaining measurements go on, while
// a step that cannot be carried out, such as writing a file or loading a specification, ends the
// program with status 2.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so a difference cannot come out
// negative.
double seconds_of(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shortest of at least `runs` runs, going on until they took a second
// in all, so that short timings are not left to chance.
double best_of(int runs, const std::function<void()>& body) {
  // Larger than any real timing, so the first run replaces it.
  double best = 1e30, total = 0;
  // Both conditions must be met before it stops: with `runs` 3, a body of 0.3 s has used 0.9 s
  // after three runs and gets a fourth, while one of 2 s stops after three.
  for (int i = 0; i < runs || total < 1.0; ++i) {
    const double t = seconds_of(body);
    best = std::min(best, t);
    total += t;
  }
  return best;
}

// Prints the text for the current errno, so it has to be called straight after the call that
// failed, before another one changes errno.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "efi_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

void write_text(const std::string& path, const std::string& text) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) die("cannot write " + path);
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) die("cannot write " + path);
  // stdio may hold the last bytes back until the close, so a full disk can show up only here.
  if (std::fclose(out) != 0) die("cannot write " + path);
}

// A small, fast, reproducible generator.
struct Random {
  // Must not be zero: the shifts and xors in next() would turn zero into zero for ever.
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed) {}
  // Steps the 64-bit state, then returns its bits 11 to 42. The same seed gives the same sequence,
  // which keeps the generated files equal from run to run.
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
  }
  // Gives 0 to n - 1; `n` must not be zero.
  uint32_t below(uint32_t n) { return next() % n; }
};

const char* const SIGNAL_LINES =
    "  <ONDREL port=\"clock\" type=\"clock\"/>\n"
    "  <ONDREL port=\"resetn\" type=\"resetn\"/>\n"
    "  <ONDREL port=\"ivalid\" type=\"ivalid\"/>\n"
    "  <ONDREL port=\"iready\" type=\"iready\"/>\n"
    "  <ONDREL port=\"ovalid\" type=\"ovalid\"/>\n"
    "  <ONDREL port=\"oready\" type=\"oready\"/>\n";

const char* const ATTRIBUTE_LINES =
    "<ATTRIBUTES>\n"
    "  <IS_STALL_FREE value=\"no\"/>\n"
    "  <IS_FIXED_LATENCY value=\"yes\"/>\n"
    "  <EXPECTED_LATENCY value=\"2\"/>\n"
    "  <HAS_SIDE_EFFECTS value=\"no\"/>\n"
    "  <ALLOW_MERGING value=\"yes\"/>\n"
    "</ATTRIBUTES>\n";

// `count` components, each with its own C model naming its function; all
// share one HDL source.
void write_many_components(const std::string& folder, unsigned count) {
  // The result is not checked: without the folder, the first model file cannot be opened and
  // write_text ends the program.
  mkdir((folder + "/c").c_str(), 0755);
  std::string xml = "<EFI_SPEC>\n";
  for (unsigned i = 0; i < count; ++i) {
    const std::string function = "func_" + std::to_string(i);
    xml += "<FUNCTION name=\"" + function + "\" module=\"adder\">\n";
    xml += ATTRIBUTE_LINES;
    xml += std::string("<INTERFACE>\n") + SIGNAL_LINES +
           "  <INPUT port=\"a\" width=\"32\"/>\n  <INPUT port=\"b\" width=\"32\"/>\n"
           "  <OUTPUT port=\"sum\" width=\"32\"/>\n</INTERFACE>\n";
    xml += "<REQUIREMENTS><FILE name=\"adder.v\"/></REQUIREMENTS>\n";
    xml += "<C_MODEL><FILE name=\"c/" + function + ".cl\"/></C_MODEL>\n</FUNCTION>\n";
    write_text(folder + "/c/" + function + ".cl", "int " + function + "(int a, int b);\n");
  }
  xml += "</EFI_SPEC>\n";
  write_text(folder + "/spec.xml", xml);
  write_text(folder + "/adder.v", "module adder(input [31:0] a, input [31:0] b, output [31:0] sum);\nendmodule\n");
}

// One component with `count` inputs, all named in its HDL source.
void write_many_inputs(const std::string& folder, unsigned count) {
  std::string xml = "<EFI_SPEC>\n<FUNCTION name=\"wide\" module=\"wide_rtl\">\n";
  xml += ATTRIBUTE_LINES;
  xml += std::string("<INTERFACE>\n") + SIGNAL_LINES;
  std::string verilog = "module wide_rtl(\n";
  for (unsigned i = 0; i < count; ++i) {
    const std::string port = "in_" + std::to_string(i);
    xml += "  <INPUT port=\"" + port + "\" width=\"8\"/>\n";
    // Each input can end in a comma because the output port follows the last one.
    verilog += "  input [7:0] " + port + ",\n";
  }
  xml += "  <OUTPUT port=\"result\" width=\"32\"/>\n</INTERFACE>\n";
  xml += "<REQUIREMENTS><FILE name=\"wide.v\"/></REQUIREMENTS>\n";
  xml += "<C_MODEL><FILE name=\"wide.cl\"/></C_MODEL>\n</FUNCTION>\n</EFI_SPEC>\n";
  verilog += "  output [31:0] result);\nendmodule\n";
  write_text(folder + "/spec.xml", xml);
  write_text(folder + "/wide.v", verilog);
  write_text(folder + "/wide.cl", "int wide(void);\n");
}

// The loader and the loaded specification live inside the timed body, so each run starts with a
// new loader and the time includes destroying both. A failed load ends the program, as its time
// would say nothing about loading.
double time_load(const std::string& spec, bool check_files) {
  return best_of(5, [&] {
    qel::efi::EFISpecXmlLoader loader(false, check_files);
    std::unique_ptr<qel::efi::EFISpec> loaded(loader.load_file(spec.c_str()));
    if (!loaded) {
      std::fprintf(stderr, "efi_bench: %s does not load:\n%s", spec.c_str(),
                   loader.get_num_errors() ? loader.get_error(0).c_str() : "");
      std::exit(2);
    }
  });
}

std::string make_folder(const std::string& parent, const std::string& name) {
  const std::string path = parent + "/" + name;
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) die("cannot make " + path);
  return path;
}

// Writes each shape at both sizes, each in a folder of its own, and times it without and with the
// file checks: eight timings, compared as four ratios.
bool bench_load(const std::string& work) {
  bool ok = true;
  struct Shape {
    const char* name;
    void (*write)(const std::string&, unsigned);
  } shapes[] = {{"components", write_many_components}, {"inputs of one component", write_many_inputs}};
  std::printf("Loading (best of at least 5; limit: 20,000 at most 2.2 times 10,000)\n");
  for (const Shape& shape : shapes) {
    double times[2][2];  // [size][check files]
    const unsigned sizes[2] = {10000, 20000};
    for (int s = 0; s < 2; ++s) {
      // The first letter tells the two shapes apart, as the printed names contain spaces; the
      // folders become, for example, components_10000 and inputs_20000.
      const std::string folder =
          make_folder(work, std::string(shape.name[0] == 'c' ? "components_" : "inputs_") +
                                std::to_string(sizes[s]));
      shape.write(folder, sizes[s]);
      for (int check = 0; check < 2; ++check) times[s][check] = time_load(folder + "/spec.xml", check);
    }
    for (int check = 0; check < 2; ++check) {
      // Twice the work at linear cost gives about 2.0. Times of 0.10 s and 0.21 s give 2.1 and
      // pass; 0.10 s and 0.23 s give 2.3 and miss the limit.
      const double ratio = times[1][check] / times[0][check];
      const bool met = ratio <= 2.2;
      ok = ok && met;
      std::printf("  %-24s %-22s 10,000: %8.4f s  20,000: %8.4f s  ratio %.2f  %s\n", shape.name,
                  check ? "with file checks" : "without file checks", times[0][check], times[1][check],
                  ratio, met ? "ok" : "TOO SLOW");
    }
  }
  return ok;
}

// A Verilog-like text of about `bytes` bytes over lower-case identifiers,
// then one line for each key.
void write_verilog(const std::string& path, size_t bytes, const std::vector<std::string>& keys) {
  static const char* const prefixes[] = {"data_in_", "data_out_", "reg_q_",   "wire_w_",
                                         "sum_acc_", "addr_r_",   "valid_s_", "ready_m_"};
  static const char* const ops[] = {" & ", " | ", " + ", " ^ ", " - "};
  // The fixed seed makes the text before the key lines the same for both kinds of key.
  Random rng(42);
  // The number has at most five digits, 0 to 99999. The keys bench_search makes to look like
  // identifiers have six, so none of them can turn up before the key lines.
  auto ident = [&](std::string& line) {
    line += prefixes[rng.below(8)];
    line += std::to_string(rng.below(100000));
  };
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) die("cannot write " + path);
  std::string chunk;
  size_t written = 0;
  // Stops with the first line that reaches `bytes`, so the text runs over by less than a line, and
  // the key lines come on top.
  while (written < bytes) {
    std::string line;
    // Three lines in ten are wires (0 to 2), six are assignments (3 to 8) and one is a clocked
    // block (9).
    const uint32_t kind = rng.below(10);
    if (kind < 3) {
      line = "  wire [" + std::to_string(rng.below(64)) + ":0] ";
      ident(line);
      line += ";\n";
    } else if (kind < 9) {
      line = "  assign ";
      ident(line);
      line += " = ";
      ident(line);
      line += ops[rng.below(5)];
      ident(line);
      line += ";\n";
    } else {
      line = "  always @(posedge clock) ";
      ident(line);
      line += " <= ";
      ident(line);
      line += ";\n";
    }
    chunk += line;
    written += line.size();
    // Written out about every MiB, so memory use stays small whatever the size of the file.
    if (chunk.size() > (1 << 20)) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) die("cannot write " + path);
      chunk.clear();
    }
  }
  for (const std::string& key : keys) {
    chunk += "  assign " + key + " = ";
    ident(chunk);
    chunk += ";\n";
  }
  if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size() || std::fclose(out) != 0) {
    die("cannot write " + path);
  }
}

// Runs grep -F -f keys with its output going to a pipe; returns the bytes it wrote.
size_t run_grep(const std::string& keys_path, const std::string& text_path) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these out in the order they are added: the pipe must become its standard
  // output before the original descriptor is closed.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<std::string> args = {"grep", "-F", "-f", keys_path, text_path};
  std::vector<char*> argv;
  // argv points into the strings of `args`, which must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), environ) != 0) die("cannot run grep");
  posix_spawn_file_actions_destroy(&actions);
  // While this process holds the write end open, read never reports the end of the pipe and the
  // loop below would not finish.
  close(pipe_fds[1]);
  size_t total = 0;
  char buffer[65536];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      die("read from grep");
    }
    total += static_cast<size_t>(got);
  }
  close(pipe_fds[0]);
  int status = 0;
  // Waited for only after the pipe is drained; otherwise grep could block on a full pipe while
  // this process waits for it.
  waitpid(pid, &status, 0);
  // grep exits with 1 when no line matches, so finding nothing counts as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "efi_bench: grep failed\n");
    std::exit(2);
  }
  return total;
}

bool bench_search(const std::string& work, size_t megabytes) {
  std::printf("Searching %zu MB for 200 keys in its last lines (best of at least 3; grep -F -f keys)\n", megabytes);
  bool ok = true;
  struct Flavour {
    const char* name;
    bool similar;
    double required;  // fraction of grep's throughput
  } flavours[] = {{"keys unlike the text", false, 0.2}, {"keys like its identifiers", true, 0.5}};
  for (const Flavour& flavour : flavours) {
    // A fixed seed for each flavour, so every run of the program searches for the same keys.
    Random rng(flavour.similar ? 7 : 3);
    std::vector<std::string> keys;
    // A key drawn twice is dropped and another drawn, so there are 200 different ones.
    while (keys.size() < 200) {
      std::string key;
      if (flavour.similar) {
        static const char* const prefixes[] = {"data_in_", "reg_q_", "wire_w_", "sum_acc_"};
        key = prefixes[rng.below(4)] + std::to_string(100000 + rng.below(900000));
      } else {
        // Upper-case only, and the generated text before the key lines has no upper-case letter.
        // The length is 8 to 13.
        static const char letters[] = "QZXJKVWY";
        const unsigned length = 8 + rng.below(6);
        for (unsigned i = 0; i < length; ++i) key += letters[rng.below(8)];
      }
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    const std::string text = work + "/search.v";
    const std::string keys_path = work + "/keys";
    write_verilog(text, megabytes << 20, keys);
    std::string key_lines;
    // One newline after each key and no empty line: grep takes an empty line as a pattern that
    // matches every line.
    for (const std::string& k : keys) key_lines += k + "\n";
    write_text(keys_path, key_lines);
    struct stat info;
    if (stat(text.c_str(), &info) != 0) die("stat " + text);
    // Taken from the file itself, which is a little longer than the size asked for.
    const double mb = static_cast<double>(info.st_size) / (1 << 20);

    bool all_found = false;
    const double ours = best_of(3, [&] {
      // Made anew in each run, so each starts with every key marked as not found.
      std::vector<bool> found(keys.size(), false);
      all_found = qel::efi::xml::strings_in_file(text, keys, found);
    });
    size_t grep_bytes = 0;
    const double grep = best_of(3, [&] { grep_bytes = run_grep(keys_path, text); });
    // Both go through the same file, so the ratio of throughputs is the inverse ratio of times:
    // grep at 0.10 s against 0.25 s here gives 0.40, enough where 0.2 is needed but not where 0.5
    // is.
    const double share = grep / ours;
    // Speed counts only if the last timed search found all the keys and grep printed something.
    const bool met = all_found && grep_bytes > 0 && share >= flavour.required;
    ok = ok && met;
    std::printf("  %-26s strings_in_file: %7.3f s (%6.0f MB/s)  grep: %7.3f s (%6.0f MB/s)  "
                "%.2f of grep, need %.2f  %s\n",
                flavour.name, ours, mb / ours, grep, mb / grep, share, flavour.required,
                !all_found ? "KEYS MISSED" : met ? "ok" : "TOO SLOW");
    // The next flavour uses the same names, and removing the text now keeps no more than one of
    // these large files on disk.
    std::remove(text.c_str());
    std::remove(keys_path.c_str());
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string parent = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  size_t megabytes = 200;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) {
      parent = argv[i + 1];
    } else if (std::strcmp(argv[i], "--mb") == 0) {
      megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--only") == 0) {
      only = argv[i + 1];
    } else {
      std::fprintf(stderr, "Usage: efi_bench [--dir FOLDER] [--mb SIZE] [--only load|search]\n");
      return 2;
    }
  }
  std::string work_template = parent + "/efi-bench-XXXXXX";
  // mkdtemp writes the name it chose over the X's in place, so the string must be modifiable and
  // is the folder's path only after this call.
  if (!mkdtemp(work_template.data())) die("cannot make a folder in " + parent);
  const std::string work = work_template;

  bool ok = true;
  if (only.empty() || only == "load") ok = bench_load(work) && ok;
  // The call stands before `&& ok`, so the search runs even when loading has missed a limit.
  if (only.empty() || only == "search") ok = bench_search(work, megabytes) && ok;

  std::error_code ignored;
  // With an error_code the removal does not throw, and a failure leaves the exit status as the
  // measurements set it.
  std::filesystem::remove_all(work, ignored);
  return ok ? 0 : 1;
}
