/*
 * Finds the logind object path of this process's session on the system bus: first by process id,
 * then for the "auto" session; empty when neither answers.
 */
#include "cvhub/session/logind_session.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

namespace cv::hub {
namespace {

QString AskManager(const QString& method, const QVariant& argument) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogindService, kLogindManagerPath, kLogindManagerInterface, method);
    call << argument;
    // A blocking call with a 5000 ms timeout; error replies and replies without arguments give an
    // empty string.
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusObjectPath>().path();
}

}  // namespace

QString LogindSessionPath() {
    if (!QDBusConnection::systemBus().isConnected()) return {};
    QString own = AskManager(QStringLiteral("GetSessionByPID"), QVariant::fromValue(static_cast<uint>(::getpid())));
    if (!own.isEmpty()) return own;
    return AskManager(QStringLiteral("GetSession"), QStringLiteral("auto"));
}

}  // namespace cv::hub
