#pragma once
// The mount service's logging, set up once at start: its own log, named in
// the registry (value "cvguard" under the logging key), and the lines of the
// volume engine it runs (container header, sector cipher) in the same file.
// The per-transfer lines, the service's and the engine's, are written only
// when the DWORD
// "cvguardTrace" under the logging key is non-zero.

void InitServiceLogging();
