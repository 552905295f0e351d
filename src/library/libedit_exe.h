// The vexl-library front end: the command table.
#pragma once

// The shared routines and the command handlers, for the files that still
// reach them through the front end's header.
#include "library/command_support.h"
#include "library/commands.h"

// Runs one command line of the tool and returns its exit status.
int libedit_exe_main(int argc, char* argv[]);
