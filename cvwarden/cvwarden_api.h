#pragma once
// The key manager's exports (libcvwarden.so). "parent" is the QWidget* that
// owns the dialog, or null.
#define CVWARDEN_API extern "C" __attribute__((visibility("default")))

// The token settings: the token plug-in that every program of the machine
// uses, and that plug-in's own settings. Non-zero (TRUE) when the user
// closed the dialog with OK and the choice was stored, or when the stored
// settings changed before the dialog was cancelled; 0 (FALSE) otherwise,
// and when the token plug-ins cannot be listed.
CVWARDEN_API int Cvwarden_Settings(void* parent);

// The key manager: the key objects on the token of the configured plug-in,
// listed, imported from key files, exported to key files and deleted, the
// token's PIN changed and new keys made. mode: bit 0 hides the new-key
// button (the enrolment tool), bit 1 offers RSA keys for import.
CVWARDEN_API void Cvwarden_Manager(void* parent, int mode);
