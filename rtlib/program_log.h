#pragma once
// The program's own log ("program log"): the management program configures
// it at start-up from the machine value "Interface" under the logging key, and
// code that has no logger of its own (a script runner, say) reports there.
// Until a program configures it, it writes nothing.
#include "rtlib/logger.h"

CLogger& ProgramLogger();
