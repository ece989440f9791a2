#pragma once
// The installer extension's exports, as the maintainer scripts reach them
// through the `cvsetup` program: whether an old driver host still runs,
// whether the installation may go on, and the attributes of the installed
// main program.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when a connection to the driver host's socket succeeds (the driver runs,
// so a restart is needed before the new one serves), else 0.
int CvsetupNeedRestart(void);
// 1 = go on with the installation, 0 = stop. Asks about a previous
// installation, closes the management programs, stops the running services
// (none while a disk is mounted) and checks the shell library.
int CvsetupFunc(void);
// The attribute word of the installed main program, 0xFFFFFFFF when it is
// missing or no installation is recorded.
uint32_t CvsetupSysIni(void);
// The stopping part of CvsetupFunc alone (programs and services; refused
// with 0 while a disk is mounted), for a package's removal and upgrade.
int CvsetupStopRunning(void);

#ifdef __cplusplus
}
#endif
