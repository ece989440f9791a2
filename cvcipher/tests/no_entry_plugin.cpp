// A library in the plug-in folder that is no cipher plug-in: it lacks CryptPluginEntry.
extern "C" __attribute__((visibility("default"))) int NotACipherPlugin() { return 1; }
