#include "cvenroll/session_lock.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdlib>

#include "cvhub/session/logind_session.h"

namespace cv::enroll {

namespace {

constexpr int kReplyTimeoutMs = 5000;

}  // namespace

// The call itself rather than loginctl: loginctl refuses to run where systemd
// is not the init system, although a logind may well answer on the bus.
bool LockSession() {
    const char* session = std::getenv("XDG_SESSION_ID");
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(cv::hub::kLogindService), QString::fromLatin1(cv::hub::kLogindManagerPath),
        QString::fromLatin1(cv::hub::kLogindManagerInterface), QStringLiteral("LockSession"));
    // An empty name is the caller's own session.
    call << QString::fromUtf8(session != nullptr ? session : "");
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, kReplyTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace cv::enroll
