#include "cvdrv/driver.h"
#include "cvdrv/extension.h"
#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/log/log_settings.h"
#include "platform/kernel/object_namespace.h"

namespace cvdrv {

using namespace cv::kernel;

IcgGateway& DriverGateway() {
    static IcgGateway gateway;
    return gateway;
}

NTSTATUS DriverEntry(DriverObject& driver, std::u16string_view registryPath) {
    const std::u16string parametersPath = std::u16string(registryPath) + u"\\Parameters";
    vddReadLogSettings(parametersPath);
    CVDRV_LOG("Driver DriverEntry was called (build on %s, %s).\n", __DATE__, __TIME__);

    driver.majorFunction[static_cast<size_t>(MajorFunction::Create)] = vdrDispatchCreateClose;
    driver.majorFunction[static_cast<size_t>(MajorFunction::Close)] = vdrDispatchCreateClose;
    driver.majorFunction[static_cast<size_t>(MajorFunction::Cleanup)] = vdrDispatchCreateClose;
    driver.majorFunction[static_cast<size_t>(MajorFunction::FlushBuffers)] = vdrDispatchCreateClose;
    driver.majorFunction[static_cast<size_t>(MajorFunction::DeviceControl)] = vdrDispatchDeviceControl;
    driver.unload = UnloadDriver;

    NTSTATUS status = ICGInitialize(DriverGateway());
    if (NT_SUCCESS(status)) {
        KDisk_Initialize(DriverGateway());
        status = vdrCreateControlDevice(driver, parametersPath);
    }
    return status;
}

void UnloadDriver(DriverObject& driver) {
    CVDRV_LOG("Unload Driver called\n");
    for (Device* device : driver.Devices()) {
        auto* extension = device->ExtensionAs<CVDRV_EXTENSION>();
        if (extension != nullptr && extension->Tag == kControlDeviceTag) {
            DeleteSymbolicLink(extension->Win32NameString);
            driver.DeleteDevice(device);
        }
    }
    KDisk_Terminate();
    CVDRV_LOG("Unload Driver: KDisk Terminating done, abount to ICG Terminate\n");
    ICGTerminate(DriverGateway());
    CVDRV_LOG("Unload Driver: ICGTerminate done, abount to LogTerminate, dying...\n");
    LogTerminate();
}

}  // namespace cvdrv
