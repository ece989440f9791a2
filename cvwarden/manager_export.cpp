// Cvwarden_Manager: the key manager dialog, modal on the caller's window.
#include "cvwarden/cvwarden_api.h"
#include "cvwarden/key_manager_dialog.h"
#include "cvwarden/layer_key_port.h"
#include "cvwarden/new_key_dialog.h"
#include "cvwarden/warden_logger.h"

CVWARDEN_API void Cvwarden_Manager(void* parent, int mode) {
    using namespace cvwarden;
    WARDEN_LOG("Cvwarden_Manager\n");
    {
        // Every call has its own device and state: a second key manager leaves the first one's alone.
        LayerKeyPort port;
        KeyManagerDialog dialog(port, mode, RunNewKeyDialog);
        if (dialog.Create(static_cast<QWidget*>(parent))) dialog.Exec();
    }
    WARDEN_LOG("Cvwarden_Manager complete\n");
}
