#include "tests/system/recrypt_dialog_road.h"

#include <QComboBox>

#include "cvcipher/crypt_api.h"
#include "volume/algorithms/algo_list.h"

namespace cv::system_test {

// Finds the algorithm's index in the hash list for id 1136, otherwise in the cipher list, and
// selects that entry. RecryptHashName asks the cipher host for a hash's name.
bool ChooseRecryptAlgorithm(QWidget* combo, int id, const CryptGuid& algorithm) {
    volume::AlgoList list;
    id == 1136 ? volume::GetHashList(list) : volume::GetCipherList(list);
    int index = -1;
    auto* box = qobject_cast<QComboBox*>(combo);
    // The flag id == 1155 is true only for the key-cipher combo.
    if (box == nullptr || !volume::FindAlgoIndex(list, algorithm, &index, id == 1155)) return false;
    box->setCurrentIndex(index);
    return true;
}

std::string RecryptHashName(const CryptGuid& hash) {
    CryptAlgoInfo info{};
    return Crypt_QueryAlgoMode(hash, CRYPT_MODE_NONE, &info) == CRYPT_OK ? info.algorithmName : "";
}

}  // namespace cv::system_test
