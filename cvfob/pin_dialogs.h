#pragma once
// The layer's PIN dialogs. Each typed PIN goes straight from its edit into
// the locked field given for it (UTF-8, at most 63 bytes) and the edit is
// cleared; a confirmation is compared in locked memory and wiped. Results:
// 0 OK, 1 Cancel, 2 cannot be shown. On the GUI thread only.
#include <span>

class QWidget;

namespace cvfob {

// PIN request (101): OK needs edit 1006 not empty.
int ShowPinRequest(QWidget* parent, std::span<char> pin);

// PIN initialisation, for the PINs whose fields are given: the administrator
// PIN alone (100: edit 1003), both (102: 1003, then 1006 and its
// confirmation 1007), or the user PIN alone (103 with its old-PIN row
// hidden: 1008 and its confirmation 1007). OK needs every edit filled and a
// matching confirmation.
int ShowInitPins(QWidget* parent, std::span<char> userPin, std::span<char> soPin);

// PIN change (103): the old PIN from edit 1006, the new one from 1008 with
// its confirmation 1007.
int ShowChangePins(QWidget* parent, std::span<char> oldPin, std::span<char> newPin);

}  // namespace cvfob
