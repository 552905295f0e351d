// The vexl-library front end: the command table.
#pragma once

#include "base/standard_sinks.h"

// The shared routines and the command handlers, for the files that still
// reach them through the front end's header.
#include "library/command_support.h"
#include "library/commands.h"

// Runs one command line of the tool and returns its exit status. The tool's
// messages go to the sinks; the package container's own diagnostics, and
// what the tools that create runs print, stay on the process's descriptors.
int libedit_exe_main(int argc, char* argv[], const qel::base::Sinks& sinks = qel::base::standard_sinks());
