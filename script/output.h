#pragma once
// Where a machine reports: the trace output (off by default, for following a
// script) and the program's log (failures, so they never go unnoticed).
#include <iosfwd>
#include <string>

class CLogger;

class ILOutput {
public:
    void SetTrace(std::ostream* trace) { trace_ = trace; }
    void SetLogger(CLogger* logger) { logger_ = logger; }

    // A line on the trace output, when there is one.
    void Trace(const std::string& line) const;
    // A failure: to the trace output and to the program's log.
    void Failure(const std::string& line) const;

private:
    std::ostream* trace_ = nullptr;
    CLogger* logger_ = nullptr;
};
