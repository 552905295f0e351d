// The command dispatcher of the `vexl` front end: locates the install tree and
// the design suite, sets up the environment and replaces the process with the
// Perl interpreter running the SDK script named after the command. Private to
// the program; the declarations are here for its own main and tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Collects the locator's failure messages for the explanation of status 1.
struct l_error_collector {
  std::vector<std::string> texts;  // the first ones, each cut to a maximum length
  std::size_t count = 0;           // every notification, kept or not
};

// Locator notification callback; `collector` is an l_error_collector.
void l_collect(const char* text, void* collector);

// Prints the status-1 explanation with every kept text; returns 1.
int l_explain(const std::string& argv0_name, const char* product, const l_error_collector& errors);

// The base name of a path as a command name: after the last slash (or,
// without one, the last backslash), a final ".exe" or ".EXE" removed, lower case.
std::string l_command_name(const char* path);

// Puts `dir` in front of the path list in the variable `name`; 1 on success.
int l_prepend_path(const char* name, const char* dir);
// Sets the variable, replacing any value; 1 on success.
int l_setenv(const char* name, const char* value);

// Runs the front end with its command line. Does not return when the
// interpreter starts; otherwise returns the exit status after printing why.
// The kept arguments are compacted in place in `argv`.
int l_run(int argc, char** argv);
