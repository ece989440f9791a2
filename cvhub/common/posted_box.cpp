/*
 * Queues an error box from any thread onto the application object's thread, so the caller returns
 * before the box appears.
 */
#include "cvhub/common/posted_box.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "volume/helpers/message_boxes.h"

namespace cv::hub {

void PostErrorBox(const std::string& text) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    // The text is captured by copy because the call runs after the caller's string may be gone.
    QMetaObject::invokeMethod(
        application, [text] { volume::ShowErrorMessage(text); }, Qt::QueuedConnection);
}

}  // namespace cv::hub
