// The tool's commands. Each command file adds its options to its CLI11
// subcommand through Arguments (tools/arguments.h) and returns what runs
// the command once the command line is parsed; cli.cpp lists the commands
// in one table. A command returns the exit status; bad input throws
// UsageError and a failure of the driver or the tool throws
// InternalError, which cli.cpp turns into the one line on standard error
// and the exit status, the same for every command.
#pragma once

#include <functional>

#include "tools/arguments.h"

namespace lvtool {

using CommandMain = std::function<int()>;

struct CommandSpec {
  const char* name;
  const char* summary;  // for --help
  CommandMain (*setup)(Arguments& arguments);
};

CommandMain SetupRun(Arguments& arguments);
CommandMain SetupModes(Arguments& arguments);
CommandMain SetupProbe(Arguments& arguments);
CommandMain SetupFirmware(Arguments& arguments);

}  // namespace lvtool
