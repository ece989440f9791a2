/*
 * Starts a private dbus-daemon as a child, configured as a system bus that allows everything,
 * waits for its socket and exports its address. It then connects to that bus under its own
 * connection name and claims org.freedesktop.login1. A virtual object living on a worker thread
 * answers every path under /org/freedesktop/login1. ready() is true only if each step succeeded,
 * so a missing daemon or a failed connection leaves it false. Counters and hints are atomics
 * because the handler thread writes them while the test thread reads them. The destructor undoes
 * the steps in reverse.
 */
#pragma once
// A private system bus (dbus-daemon of the test's own) with a stand-in for
// logind on it: one session whose IdleHint, IdleSinceHintMonotonic and
// LockedHint the test sets, announced by PropertiesChanged, and whose Lock()
// and LockSession() calls are counted. DBUS_SYSTEM_BUS_ADDRESS points at it, so it must be
// made before the test program first uses the system bus. The stand-in
// answers on a thread of its own, so callers may block on it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "cvhub/testing/virtual_display.h"

namespace cv::hub::testing {

// Every session lookup answers with this one path.
inline constexpr const char* kFakeSessionPath = "/org/freedesktop/login1/session/c1";

class FakeLoginManager {
public:
    FakeLoginManager() {
        const std::filesystem::path daemon = FindProgram("dbus-daemon");
        // Without dbus-daemon the object stays not ready, and the destructor has no process to
        // stop.
        if (daemon.empty()) return;
        // mkdtemp rewrites the XXXXXX in place, hence a mutable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "cvbus.XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        address_ = "unix:path=" + (folder_ / "bus").string();
        const std::filesystem::path config = folder_ / "bus.conf";
        // The allow-all policy lets the test's own user own the logind name, which a stock system
        // bus would refuse.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>system</type><listen>"
                              << address_
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                 "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        // The child asks for SIGTERM when the test process dies, so the daemon never outlives it;
        // status 127 means exec failed.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execl(daemon.c_str(), "dbus-daemon", ("--config-file=" + config.string()).c_str(), "--nofork",
                    "--nopidfile", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Polls up to 100 times at 50 ms, about 5 s, for the bus socket; if it never appears the
        // connection check below fails instead.
        for (int attempt = 0; attempt < 100 && !std::filesystem::exists(folder_ / "bus"); ++attempt) ::usleep(50000);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        // A named connection separate from the program's default system bus, so the destructor's
        // disconnectFromBus touches only this one.
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(address_), QStringLiteral("fake-logind")));
        if (!connection_->isConnected() || !connection_->registerService(QStringLiteral("org.freedesktop.login1"))) {
            return;
        }
        // The thread is running before the object moves onto it, so incoming calls are handled
        // there and not on the test thread.
        thread_.start();
        object_ = std::make_unique<Object>(*this);
        object_->moveToThread(&thread_);
        // SubPath routes the session path beneath this one to the same object.
        ready_ = connection_->registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), object_.get(),
                                                    QDBusConnection::SubPath);
    }
    ~FakeLoginManager() {
        // Unregistering first stops messages reaching the object during teardown; the thread is
        // stopped before the object that lives on it is destroyed.
        if (connection_) connection_->unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        thread_.quit();
        thread_.wait();
        object_.reset();
        connection_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    FakeLoginManager(const FakeLoginManager&) = delete;
    FakeLoginManager& operator=(const FakeLoginManager&) = delete;

    bool ready() const { return ready_; }
    // How many Lock or LockSession calls arrived.
    int locks() const { return locks_; }
    // Changes LockedHint without sending a signal; only SetIdle announces.
    void SetLocked(bool locked) { locked_ = locked; }
    // Sets the idle hint and announces it as logind does.
    void SetIdle(bool hint, uint64_t sinceUs) {
        idleHint_ = hint;
        idleSinceUs_ = sinceUs;
        QDBusMessage signal = QDBusMessage::createSignal(
            kFakeSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        // PropertiesChanged arguments: interface name, changed properties, and an empty list of
        // invalidated ones.
        signal << QStringLiteral("org.freedesktop.login1.Session")
               << QVariantMap{{QStringLiteral("IdleHint"), hint},
                              {QStringLiteral("IdleSinceHintMonotonic"), QVariant::fromValue<qulonglong>(sinceUs)}}
               << QStringList();
        connection_->send(signal);
    }

private:
    // Handles every message to any path under the registered one, whatever its interface.
    class Object : public QDBusVirtualObject {
    public:
        explicit Object(FakeLoginManager& owner) : owner_(owner) {}
        QString introspect(const QString&) const override { return {}; }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
            const QString member = message.member();
            // Both lookups return the single fake session, whatever they name.
            if (member == QLatin1String("GetSessionByPID") || member == QLatin1String("GetSession")) {
                return connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kFakeSessionPath))));
            }
            // The session's Lock(), or the manager's LockSession() naming it.
            if (member == QLatin1String("Lock") || member == QLatin1String("LockSession")) {
                // A lock also sets LockedHint, as seen by later Get or GetAll calls.
                ++owner_.locks_;
                owner_.locked_ = true;
                return connection.send(message.createReply());
            }
            const QVariantMap all = owner_.Properties();
            if (member == QLatin1String("GetAll")) return connection.send(message.createReply(all));
            // Get carries (interface, name); an unknown name answers with an empty variant.
            if (member == QLatin1String("Get") && message.arguments().size() == 2) {
                const QString name = message.arguments().at(1).toString();
                return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
            }
            // Any other member gets an UnknownMethod error.
            return connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        }

    private:
        FakeLoginManager& owner_;
    };

    QVariantMap Properties() const {
        return {{QStringLiteral("IdleHint"), idleHint_.load()},
                {QStringLiteral("IdleSinceHintMonotonic"), QVariant::fromValue<qulonglong>(idleSinceUs_.load())},
                {QStringLiteral("LockedHint"), locked_.load()}};
    }

    std::filesystem::path folder_;
    std::string address_;
    pid_t pid_ = -1;
    std::unique_ptr<QDBusConnection> connection_;
    QThread thread_;
    std::unique_ptr<Object> object_;
    bool ready_ = false;
    // Written on the handler thread and read on the test thread, hence atomic.
    std::atomic<int> locks_{0};
    std::atomic<bool> locked_{false};
    std::atomic<bool> idleHint_{false};
    std::atomic<uint64_t> idleSinceUs_{0};
};

}  // namespace cv::hub::testing
