#pragma once
// A service's registration, kept in the machine registry under
// "System\CurrentControlSet\Services\<name>": "Type", "Start", "ErrorControl"
// (DWORD), "ImagePath" (EXPAND_SZ command line), "DisplayName" (SZ, when
// given), "DependOnService" (MULTI_SZ, when there are dependencies).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/service_status.h"

namespace cv::svc {

struct ServiceConfig {
    std::string name;
    std::string displayName;  // empty: none written
    uint32_t type = kOwnProcess;
    uint32_t start = kDemandStart;
    uint32_t errorControl = kErrorNormal;
    std::vector<std::string> command;  // the program's absolute path, then its arguments
    std::vector<std::string> dependencies;
};

namespace detail {

// Checks what Create accepts: valid names, known type, start and error
// control, an absolute program path, no quote characters in the command.
uint32_t CheckConfig(const ServiceConfig& config);
uint32_t WriteRegistration(const ServiceConfig& config);
// 1060 when there is no such service; 13 when its key lacks "Type" or holds
// an "ImagePath" that cannot be split.
uint32_t ReadRegistration(std::string_view name, ServiceConfig& out);
uint32_t DeleteRegistration(std::string_view name);

}  // namespace detail
}  // namespace cv::svc
