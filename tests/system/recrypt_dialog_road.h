#pragma once
// The re-encryption dialog's algorithm combos as a user chooses in them,
// for the road tests that drive it.
#include <string>

#include "cvcipher/crypt_types.h"

class QWidget;

namespace cv::system_test {

// Picks the entry of the dialog's algorithm combo of that id (1155 the key
// cipher, which lists only the ciphers above the short-key limit; 1156 the
// data cipher; 1136 the hash); false when it is not listed.
bool ChooseRecryptAlgorithm(QWidget* combo, int id, const CryptGuid& algorithm);

// A hash's name as the cipher host gives it; empty when it is unknown.
std::string RecryptHashName(const CryptGuid& hash);

}  // namespace cv::system_test
