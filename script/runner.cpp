/*
 * Loads a script file into a fresh machine and runs it, and reports every failure to the given
 * logger or to the program's log. Load reads the file, then replaces the script and the machine
 * and compiles. A failure at any of these steps leaves no script, so Run then does nothing and
 * returns 0. Run catches exceptions from the script and reports them with the script's path.
 */
#include "script/runner.h"

#include <fstream>
#include <iterator>

#include "rtlib/logger.h"
#include "rtlib/program_log.h"
#include "script/format.h"
#include "script/machine.h"
#include "script/script.h"

namespace {

// The whole file, or false when it cannot be opened or exceeds the limit.
bool ReadScript(const char* path, std::string& text, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot be opened";
        return false;
    }
    // Reading one byte more than the limit shows whether the file is too large without reading all
    // of it.
    text.assign(CILCRunner::kMaxScriptSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > CILCRunner::kMaxScriptSize) {
        why = "is larger than 1 MiB";
        return false;
    }
    // A short read at end of file sets failbit, not badbit, so only a real read error reaches this
    // point.
    if (in.bad()) {
        why = "cannot be read";
        return false;
    }
    return true;
}

}  // namespace

// Without a logger, the program's logger is used.
CILCRunner::CILCRunner(const char* path, CLogger* logger) : logger_(logger != nullptr ? *logger : ProgramLogger()) {
    if (path != nullptr) Load(path);
}

CILCRunner::~CILCRunner() = default;

int CILCRunner::Load(const char* path) {
    std::string text;
    std::string why;
    // A missing path and an unreadable file are both reported, and in both cases the runner keeps
    // its previous script.
    if (path == nullptr || !ReadScript(path, text, why)) {
        Report(
            ILFormat("Script file '%s' %s", path != nullptr ? path : "", path != nullptr ? why.c_str() : "not given"));
        return 1;
    }
    // The old script is dropped before its machine, because the script was built on a reference to
    // that machine.
    script_.reset();
    machine_.reset();
    path_ = path;
    try {
        machine_ = std::make_unique<ILMachine>(kStackSlots);
        machine_->SetLogger(&logger_);
        script_ = std::make_unique<ILScript>(*machine_);
        script_->compile(text);
        return 0;
    } catch (const RTException& e) {
        Report(std::string("CILCRunner: RTException in execution '") + RTError::Explain(e.Code()) + "', '" +
               e.Source() + "'");
    } catch (...) {
        Report("CILCRunner: Unknown Exception in compilation caught");
    }
    script_.reset();
    machine_.reset();
    return 1;
}

int CILCRunner::Run() {
    // With no script loaded, because none was given or Load failed, there is nothing to run.
    if (script_ == nullptr) return 0;
    try {
        script_->run();
    } catch (const RTException& e) {
        Report(ILFormat("Script '%s' not run: %s, %s", path_.c_str(), e.Object(), e.Source()));
    } catch (...) {
        Report(ILFormat("Script '%s' not run: unknown exception", path_.c_str()));
    }
    // Run returns 0 in every case, so failures show only in the log.
    return 0;
}

void CILCRunner::Report(const std::string& text) const { CV_LOG(logger_, "%s\n", text.c_str()); }
