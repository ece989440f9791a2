/*
 * Sets up logging at service start. It opens the logging key and configures the service logger
 * from it. Only when that turns logging on does it point the volume engine's image logger at the
 * same file with the same label, then apply the trace switch to both.
 */
#include "cvguard/service_logging.h"

#include "cvguard/service_logger.h"
#include "cvguard/service_names.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"
#include "volume/image_log.h"

void InitServiceLogging() {
    cv::reg::Key logging;
    if (cv::reg::Key::Open(cv::reg::Hive::LocalMachine, kLoggingKeyPath, logging) != cv::win32::kSuccess) return;
    ServiceLogger().InitFromRegistry(logging);
    if (!ServiceLogger().enabled()) return;
    CLogger& image = cv::volume::ImageLogger();
    image.Init(true, ServiceLogger().path());
    image.SetLabel(kServiceName);
    uint32_t trace = 0;
    // A missing or unreadable trace value counts as off.
    const bool tracing = logging.GetDword(kTraceValueName, trace) == cv::win32::kSuccess && trace != 0;
    ServiceLogger().SetTracing(tracing);
    image.SetTracing(tracing);
}
