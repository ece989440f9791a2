/*
 * Publishes the session's temporary folder as TMPDIR, TMP and TEMP. PublishTemporaryFolder goes
 * through a replaceable publisher held in a function-local static: installed by
 * SetEnvironmentPublisher, or, when that is empty, PublishOnSessionBus. PublishOnSessionBus sends
 * the same assignments twice, once as "NAME=value" strings to the service manager and once as a
 * name-to-value map to the bus daemon's activation environment, and reports success only when both
 * replies are not errors.
 */
#include "cvscratch/redirect/session_environment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMap>
#include <QString>
#include <QStringList>

#include "volume/helpers/program_context.h"

namespace cv::scratch {
namespace {

// Each blocking call waits at most five seconds for its reply.
constexpr int kCallTimeoutMs = 5000;

CLogger& Log() { return volume::ProgramLogger(); }

// A function-local static, built on first use, which SetEnvironmentPublisher replaces in place.
EnvironmentPublisher& Publisher() {
    static EnvironmentPublisher publisher;
    return publisher;
}

bool CallSucceeded(const QDBusConnection& bus, const QDBusMessage& call, const char* what) {
    // The call blocks, so a reply or a timeout is known before returning; a timeout comes back as
    // an error message and counts as a failure.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ErrorMessage) return true;
    CV_LOG(Log(), "%s failed: %s\n", what, reply.errorMessage().toUtf8().constData());
    return false;
}

}  // namespace

void SetEnvironmentPublisher(EnvironmentPublisher publisher) { Publisher() = std::move(publisher); }

bool PublishOnSessionBus(const EnvironmentAssignments& assignments) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        CV_LOG(Log(), "No session bus: the temporary folder is not handed to the session\n");
        return false;
    }
    QStringList pairs;
    QMap<QString, QString> map;
    // SetEnvironment takes a list of "NAME=value" strings while UpdateActivationEnvironment takes
    // a map, so both forms are built in one pass.
    for (const auto& [name, value] : assignments) {
        pairs << QString::fromStdString(name + "=" + value);
        map.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    QDBusMessage manager = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
        QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("SetEnvironment"));
    manager << pairs;
    // The map type must be registered with Qt D-Bus before it is wrapped and marshalled.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage activation = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    activation << QVariant::fromValue(map);
    // Both calls are made before combining, so a failed first call does not skip the second.
    const bool managerDone = CallSucceeded(bus, manager, "SetEnvironment");
    const bool activationDone = CallSucceeded(bus, activation, "UpdateActivationEnvironment");
    return managerDone && activationDone;
}

void PublishTemporaryFolder(const std::string& folder) {
    const EnvironmentAssignments assignments{{"TMPDIR", folder}, {"TMP", folder}, {"TEMP", folder}};
    // An empty std::function tests false, which selects the session-bus publisher.
    const bool done = Publisher() ? Publisher()(assignments) : PublishOnSessionBus(assignments);
    CV_LOG(Log(), "Temporary folder of the session: %s (%s)\n", folder.c_str(), done ? "set" : "not set");
}

}  // namespace cv::scratch
