#pragma once
// The mount service's names in the registry and the service manager.

// The service, its log label and its value under the logging key.
inline constexpr const char* kServiceName = "cvguard";
// The driver's service, which must run first.
inline constexpr const char* kDriverServiceName = "CVDRV";
// A DWORD under the logging key: non-zero also logs a line per disk transfer.
inline constexpr const char* kTraceValueName = "cvguardTrace";
inline constexpr const char* kLoggingKeyPath = "SOFTWARE\\Orvanta\\Cryvane\\Logging";
inline constexpr const char* kParametersKeyPath = "System\\CurrentControlSet\\Services\\cvguard\\Parameters";
