#pragma once
// Wraps one script file: reads and compiles it once, runs it on request. The
// machine keeps the script's variables and loaded libraries between runs.
#include <cstddef>
#include <memory>
#include <string>

class CLogger;
class ILMachine;
class ILScript;

class CILCRunner {
public:
    static constexpr size_t kStackSlots = 1024;
    // Scripts are small; anything larger is refused rather than read.
    static constexpr size_t kMaxScriptSize = 1024 * 1024;

    // An empty runner, or one that loads the path at once. Failures of
    // loading and running go to the logger, or to the program log without one.
    explicit CILCRunner(const char* path = nullptr, CLogger* logger = nullptr);
    ~CILCRunner();
    CILCRunner(const CILCRunner&) = delete;
    CILCRunner& operator=(const CILCRunner&) = delete;

    // 0 once the file is read and compiled (also when it compiled to nothing),
    // 1 when it cannot be read, is too large, or compiling threw.
    int Load(const char* path);
    // Runs the compiled script when there is one; always 0.
    int Run();

    // The machine of the loaded script, or null.
    ILMachine* machine() const { return machine_.get(); }

private:
    void Report(const std::string& text) const;

    CLogger& logger_;
    std::string path_;
    std::unique_ptr<ILMachine> machine_;
    std::unique_ptr<ILScript> script_;
};
