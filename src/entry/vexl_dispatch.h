// The command dispatcher of the `vexl` front end: locates the install tree and
// the design suite, sets up the environment and replaces the process with the
// Perl interpreter running the SDK script named after the command. Private to
// the program; the declarations are here for its own main and tests.
//
// Every message of the front end, its trace included, is written to the sink
// `out` that the caller hands down; the program's main hands down standard
// output. The locator's own trace stays on standard output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/standard_sinks.h"
#include "base/text_sink.h"

// Collects the locator's failure messages for the explanation of status 1.
struct l_error_collector {
  std::vector<std::string> texts;  // the first ones, each cut to a maximum length
  std::size_t count = 0;           // every notification, kept or not
};

// Locator notification callback; `collector` is an l_error_collector.
void l_collect(const char* text, void* collector);

// Prints the status-1 explanation with every kept text to `out`; returns 1.
int l_explain(const std::string& argv0_name, const char* product, const l_error_collector& errors,
              qel::base::TextSink& out = qel::base::standard_sinks().out);

// The base name of a path as a command name: after the last slash (or,
// without one, the last backslash), a final ".exe" or ".EXE" removed, lower case.
std::string l_command_name(const char* path);

// Puts `dir` in front of the path list in the variable `name`; 1 on success.
// With a `trace`, the step is written to it first.
int l_prepend_path(const char* name, const char* dir, qel::base::TextSink* trace = nullptr);
// Sets the variable, replacing any value; 1 on success. Traced as above.
int l_setenv(const char* name, const char* value, qel::base::TextSink* trace = nullptr);

// Runs the front end with its command line. Does not return when the
// interpreter starts; otherwise returns the exit status after printing why to
// sinks.out. The kept arguments are compacted in place in `argv`.
int l_run(int argc, char** argv, const qel::base::Sinks& sinks = qel::base::standard_sinks());
