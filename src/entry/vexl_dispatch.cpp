#include "entry/vexl_dispatch.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "entry/qel_holt_entry.h"

namespace {

constexpr std::size_t kPathMax = QEL_HOLT_ENTRY_PATH_MAX;
// Messages past this number are still counted, but their text is dropped.
constexpr std::size_t kMaxKeptErrors = 20;
constexpr std::size_t kMaxErrorLength = 4095;
// A path list must stay below this many characters.
constexpr std::size_t kMaxPathListLength = 16777216;

// A path buffer of the locator's size, empty until a query fills it. Only its
// first byte is cleared: a run holds twelve of them, and zeroing all 48 KB at
// every start was a third of the instructions of a run's own work.
struct PathBuffer {
  char text[kPathMax];
  PathBuffer() { text[0] = '\0'; }
  operator char*() { return text; }
  operator const char*() const { return text; }
};

struct State {
  State(qel::base::TextSink& out_sink, qel::base::TextSink* trace_sink) : out(out_sink), trace(trace_sink) {}

  qel::base::TextSink& out;
  qel::base::TextSink* trace;  // null unless VEXL_ENTRY_DEBUG is set
  std::string argv0_name;
  // Taken from the located executable, while argv0_name comes from argv[0]; this one selects the
  // script.
  std::string command_name;
  bool compiler_required = true;
  // Points into argv and is not owned; null when --perl was not given.
  const char* perl_option = nullptr;
  // Set by the query for the SDK's bin directory, not the one for the SDK root.
  bool sdk_found = false;
  l_error_collector errors;
  PathBuffer self;
  PathBuffer sdk;
  PathBuffer sdk_bin;
  PathBuffer sdk_lib;
  PathBuffer sdk_host_lib;
  PathBuffer morvale;
  PathBuffer morvale_bin;
  PathBuffer tevo_builder;
  PathBuffer wirx_bin;
  PathBuffer morvale_tarvo_backend;
  PathBuffer morvale_java;
  PathBuffer perl;
};

// sdk_found stays false until the bin directory is found, so failures before that point name the
// Runtime Environment unless the command was started as k++.
const char* product_name(const State& state) {
  if (state.argv0_name == "k++") return "Lumara HLS Compiler";
  return state.sdk_found ? "Lumara SDK" : "Lumara Runtime Environment";
}

struct Locator {
  const char* exe;
  State& state;

  // A query that must succeed: its failures are collected.
  bool require(int query, char* buffer) const {
    return qel_holt_entry_find(exe, query, buffer, kPathMax, l_collect, &state.errors) != nullptr;
  }
  // A query whose failure is ignored (the buffer is then empty).
  bool probe(int query, char* buffer) const {
    return qel_holt_entry_find(exe, query, buffer, kPathMax, nullptr, nullptr) != nullptr;
  }
  int explain() const { return l_explain(state.argv0_name, product_name(state), state.errors, state.out); }
};

// Steps 10 and 11 of the start-up: the design-suite directories.
bool locate_design_suite(const Locator& locator, const char* arch) {
  State& s = locator.state;
  // Without the compiler each directory is optional: a missing one leaves its buffer empty, and
  // set_up_environment then skips its steps.
  if (!s.compiler_required) {
    locator.probe(QEL_HOLT_ENTRY_MORVALE, s.morvale);
    locator.probe(QEL_HOLT_ENTRY_MORVALE_BINDIR, s.morvale_bin);
    locator.probe(QEL_HOLT_ENTRY_TEVO_BUILDER, s.tevo_builder);
    locator.probe(QEL_HOLT_ENTRY_WIRX_BIN, s.wirx_bin);
    locator.probe(QEL_HOLT_ENTRY_MORVALE_TARVO_BACKEND_DIR, s.morvale_tarvo_backend);
    return true;
  }
  if (!locator.require(QEL_HOLT_ENTRY_SDK_BIN, s.sdk_bin)) return false;
  // sdk_lib is looked up only here, so on other architectures, or without the compiler, it stays
  // empty and adds nothing to LD_LIBRARY_PATH.
  if (std::strcmp(arch, "linux64") == 0 && !locator.require(QEL_HOLT_ENTRY_SDK_LIB, s.sdk_lib)) return false;
  if (!locator.require(QEL_HOLT_ENTRY_MORVALE, s.morvale)) return false;
  if (!locator.require(QEL_HOLT_ENTRY_MORVALE_BINDIR, s.morvale_bin)) return false;
  if (!locator.require(QEL_HOLT_ENTRY_TEVO_BUILDER, s.tevo_builder)) return false;
  // The result is not checked, so a failure here does not stop the start-up; its message is shown
  // only if a later required query fails.
  locator.require(QEL_HOLT_ENTRY_WIRX_BIN, s.wirx_bin);
  return locator.require(QEL_HOLT_ENTRY_MORVALE_TARVO_BACKEND_DIR, s.morvale_tarvo_backend);
}

struct EnvironmentStep {
  const char* condition;  // the step runs when this is not empty; null: always
  bool prepend;           // prepend to a path list, else set
  const char* name;
  const char* value;
  const char* failure;
};

// Returns 0 when every step succeeded, else the exit status after the message.
int set_up_environment(const State& s, const char* wrapper_bin) {
  const EnvironmentStep steps[] = {
      {s.morvale_tarvo_backend, true, "LD_LIBRARY_PATH", s.morvale_tarvo_backend,
       "Failed l_prepend_path( \"LD_LIBRARY_PATH\", morvale_tarvo_backend )"},
      {s.morvale_bin, true, "PATH", s.morvale_bin, "Failed l_prepend_path( \"PATH\", morvale_bin )"},
      {s.morvale_bin, true, "LD_LIBRARY_PATH", s.morvale_bin,
       "Failed l_prepend_path( \"LD_LIBRARY_PATH\", morvale_bin )"},
      {s.morvale_bin, false, "MORVALE_64BIT", "1", "Failed l_setenv( \"MORVALE_64BIT\", \"1\" )"},
      {s.morvale, false, "MORVALE_ROOTDIR", s.morvale, "Failed l_setenv( \"MORVALE_ROOTDIR\", morvale )"},
      {s.morvale_java, true, "PATH", s.morvale_java, "Failed l_prepend_path( \"PATH\", morvale_java )"},
      {s.tevo_builder, true, "PATH", s.tevo_builder, "Failed l_prepend_path( \"PATH\", tevo_builder )"},
      {s.wirx_bin, true, "PATH", s.wirx_bin, "Failed l_prepend_path( \"PATH\", wirx_bin )"},
      {nullptr, false, "NORVANESDKROOT", s.sdk, "Failed l_setenv( \"NORVANESDKROOT\", sdk )"},
      {s.sdk_bin, true, "PATH", s.sdk_bin, "Failed l_prepend_path( \"PATH\", sdk_bin )"},
      {s.sdk_lib, true, "LD_LIBRARY_PATH", s.sdk_lib, "Failed l_prepend_path( \"LD_LIBRARY_PATH\", sdk_lib )"},
      {s.sdk_host_lib, true, "LD_LIBRARY_PATH", s.sdk_host_lib,
       "Failed l_prepend_path( \"LD_LIBRARY_PATH\", sdk_host_lib )"},
      {nullptr, true, "PATH", wrapper_bin, "Failed l_prepend_path( \"PATH\", wrapper_bin )"},
  };
  for (const EnvironmentStep& step : steps) {
    if (step.condition && !step.condition[0]) continue;
    int done = step.prepend ? l_prepend_path(step.name, step.value, s.trace) : l_setenv(step.name, step.value, s.trace);
    if (!done) {
      s.out.print("%s\n", step.failure);
      s.out.print("%s: Could not set environment for SDK\n", s.command_name.c_str());
      return 4;
    }
  }
  return 0;
}

// Made in place, so that no run copies a whole State.
State& fresh_state(qel::base::TextSink& out, qel::base::TextSink* trace) {
  static std::optional<State> state;
  state.emplace(out, trace);
  return *state;
}

// The locator's debug level, raised for one traced run, so that a caller
// running the front end in its own process finds it as it was.
class LocatorTrace {
 public:
  explicit LocatorTrace(bool on) : m_on(on) {
    if (m_on) qel_holt_entry_debug_more();
  }
  ~LocatorTrace() {
    if (m_on) qel_holt_entry_debug_less();
  }
  LocatorTrace(const LocatorTrace&) = delete;
  LocatorTrace& operator=(const LocatorTrace&) = delete;

 private:
  bool m_on;
};

}  // namespace

// Copies the text, so the caller may pass a temporary.
void l_collect(const char* text, void* collector) {
  auto* errors = static_cast<l_error_collector*>(collector);
  ++errors->count;
  if (errors->texts.size() < kMaxKeptErrors) errors->texts.emplace_back(text, strnlen(text, kMaxErrorLength));
}

int l_explain(const std::string& argv0_name, const char* product, const l_error_collector& errors,
              qel::base::TextSink& out) {
  out.print("%s: Unable to determine the execution environment of the %s.\n", argv0_name.c_str(), product);
  for (const std::string& text : errors.texts)
    out.print("%s:     Detailed error: %s\n", argv0_name.c_str(), text.c_str());
  return 1;
}

// Reduces a path to a lower-case base name without its extension: "/opt/bin/VEXL.exe" gives
// "vexl". A backslash counts as a separator only when the path has no slash, and a null path gives
// an empty name.
std::string l_command_name(const char* path) {
  if (!path) return "";
  const char* base = std::strrchr(path, '/');
  if (!base) base = std::strrchr(path, '\\');
  std::string name = base ? base + 1 : path;
  for (const char* extension : {".exe", ".EXE"}) {
    std::size_t length = std::strlen(extension);
    if (name.size() >= length && name.compare(name.size() - length, length, extension) == 0) {
      name.resize(name.size() - length);
      break;
    }
  }
  // The cast is needed because tolower is undefined for negative char values other than EOF.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

int l_prepend_path(const char* name, const char* dir, qel::base::TextSink* trace) {
  if (trace) trace->print("Prepend %s with %s\n", name, dir);
  const char* old_value = std::getenv(name);
  // An empty element would stand for the current directory, so an empty list
  // becomes the new directory alone.
  if (!old_value || !*old_value) return setenv(name, dir, 1) == 0;
  std::size_t dir_length = std::strlen(dir);
  std::size_t old_length = std::strlen(old_value);
  std::size_t length = dir_length + 1 + old_length;
  if (length >= kMaxPathListLength) return 0;
  char* value = static_cast<char*>(std::malloc(length + 1));
  if (!value) return 0;
  std::memcpy(value, dir, dir_length);
  value[dir_length] = ':';
  std::memcpy(value + dir_length + 1, old_value, old_length + 1);
  int done = setenv(name, value, 1) == 0;
  std::free(value);
  return done;
}

int l_setenv(const char* name, const char* value, qel::base::TextSink* trace) {
  if (trace) trace->print("setting %s --> '%s'\n", name, value);
  return setenv(name, value, 1) == 0;
}

int l_run(int argc, char** argv, const qel::base::Sinks& sinks) {
  const char* arch = qel_holt_entry_current_arch();
  const bool debug = std::getenv("VEXL_ENTRY_DEBUG") != nullptr;
  const LocatorTrace locator_trace(debug);
  State& s = fresh_state(sinks.out, debug ? &sinks.out : nullptr);

  const char* exe = argc > 0 ? argv[0] : nullptr;
  s.argv0_name = l_command_name(exe);

  // Options come first; from the first other argument on, all are passed on.
  int kept = 1;
  int next = 1;
  while (next < argc) {
    if (std::strcmp(argv[next], "--perl") == 0) {
      if (next + 1 >= argc) {
        s.out.print("%s: Option --perl requires an argument.\n", s.argv0_name.c_str());
        return 3;
      }
      s.perl_option = argv[next + 1];
      next += 2;
    } else if (std::strcmp(argv[next], "--standalone") == 0) {
      s.compiler_required = false;
      argv[kept++] = argv[next++];
    } else {
      break;
    }
  }
  while (next < argc) argv[kept++] = argv[next++];

  Locator locator{exe, s};
  if (!locator.require(QEL_HOLT_ENTRY_SELF, s.self)) return locator.explain();
  s.command_name = l_command_name(s.self);
  if (s.command_name == "vexl") s.compiler_required = false;
  if (s.trace) {
    if (s.perl_option) s.trace->print("Perl is '%s'\n", s.perl_option);
    s.trace->print("Require compiler? %d\n", s.compiler_required ? 1 : 0);
  }

  if (!locator.require(QEL_HOLT_ENTRY_SDK, s.sdk)) return locator.explain();
  s.sdk_found = locator.probe(QEL_HOLT_ENTRY_SDK_BIN, s.sdk_bin);
  if (s.compiler_required && !s.sdk_found) {
    locator.require(QEL_HOLT_ENTRY_SDK_BIN, s.sdk_bin);
    return locator.explain();
  }
  if (!locator.require(QEL_HOLT_ENTRY_SDK_HOST_LIB, s.sdk_host_lib)) return locator.explain();
  if (!locate_design_suite(locator, arch)) return locator.explain();
  locator.probe(QEL_HOLT_ENTRY_MORVALE_JAVA, s.morvale_java);

  if (s.perl_option) {
    if (!qel_holt_entry_realpath_existing(s.perl_option, s.perl)) {
      std::string text = std::string("Can't find the specified Perl executable: ") + s.perl_option;
      l_collect(text.c_str(), &s.errors);
      return locator.explain();
    }
  } else if (!locator.require(QEL_HOLT_ENTRY_MORVALE_PERL, s.perl)) {
    return locator.explain();
  }

  std::string script = std::string(s.sdk) + "/share/lib/perl/qel/" + s.command_name + ".pl";
  if (script.size() >= kPathMax) {
    s.out.print("%s: Could not launch internal command: The path to %s is too long.\n", s.command_name.c_str(),
                s.sdk.text);
    return 2;
  }
  if (s.trace) s.trace->print("script is %s\n", script.c_str());

  std::size_t passed = static_cast<std::size_t>(kept - 1);
  char** arguments = static_cast<char**>(std::malloc((passed + 3) * sizeof(char*)));
  if (!arguments) {
    s.out.print("%s: Could not allocate memory for argument list.", s.command_name.c_str());
    return 3;
  }
  arguments[0] = s.perl;
  arguments[1] = script.data();
  for (std::size_t i = 0; i < passed; ++i) arguments[2 + i] = argv[1 + i];
  arguments[passed + 2] = nullptr;

  std::string wrapper_bin = std::string(s.sdk) + "/bin";
  if (int status = set_up_environment(s, wrapper_bin.c_str())) {
    std::free(arguments);
    return status;
  }

  // Whatever is still held goes with the process image: the sink's lines,
  // and the locator's trace, which is on standard output whatever the sink.
  s.out.flush();
  std::fflush(stdout);
  execv(s.perl, arguments);
  int error = errno;
  s.out.print("%s: Could not launch internal command: %s\n", s.command_name.c_str(), std::strerror(error));
  std::free(arguments);
  return 2;
}
