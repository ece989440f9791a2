#pragma once
// Switching the logon module on and off: the machine value "GinaDLL" names
// gina.so beside the enrolment tool. The module has no part in the temporary
// disk here (each user's own session-start entry brings it), so only the
// token logon decides. The Ctrl-Alt-Del policy value "disablecad" is kept as
// Windows kept it; it changes nothing here.
#include <filesystem>

class CNonCryptedLogger;

namespace cv::enroll {

inline constexpr const char* kPolicyKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\system";

class GinaRegistration {
public:
    // folder: where gina.so is (the enrolment tool's own).
    GinaRegistration(CNonCryptedLogger& log, std::filesystem::path folder);

    // Whether "GinaDLL" names our gina.so; with warn, another module is
    // reported to the user ("MSG_ANOTHERGINA").
    bool IsGinaEnabled(bool warn) const;
    // Disabling deletes "GinaDLL" only when it names our module. Enabling
    // loads the module once as a test, writes the value, asks about the
    // Ctrl-Alt-Del policy and tells the user what is now on; true when it
    // succeeded.
    bool SetGinaEnabled(bool enable, bool logonWanted) const;
    // INSTALL: switches the module on when the token logon wants it and it
    // is off, off when it does not.
    void TestGina() const;
    void SetCadPolicy() const;

    std::filesystem::path GinaPath() const;

private:
    CNonCryptedLogger& log_;
    std::filesystem::path folder_;
};

}  // namespace cv::enroll
