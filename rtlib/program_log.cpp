/*
 * The one process-wide CLogger, created on first call and shared by every caller.
 */
#include "rtlib/program_log.h"

CLogger& ProgramLogger() {
    static CLogger logger;
    return logger;
}
