/*
 * Writes report lines: Failure sends each line to the trace and, when a logger is set, to the log.
 */
#include "script/output.h"

#include <ostream>

#include "rtlib/logger.h"

void ILOutput::Trace(const std::string& line) const {
    if (trace_ != nullptr) *trace_ << line << '\n';
}

void ILOutput::Failure(const std::string& line) const {
    Trace(line);
    if (logger_ != nullptr) CV_LOG(*logger_, "%s\n", line.c_str());
}
