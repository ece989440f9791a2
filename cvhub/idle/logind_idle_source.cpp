/*
 * LogindIdleSource mirrors the session's IdleHint and IdleSinceHintMonotonic into two atomics.
 * Subscribe connects to the session's PropertiesChanged signal and then reads all properties once.
 * Later changes arrive in the slot on the object's thread, and the worker thread only loads the
 * atomics in IdleMilliseconds. OpenLogindIdleSource finds the session path, makes the source and
 * subscribes it, returning null at either failure.
 */
#include "cvhub/idle/logind_idle_source.h"

#include <time.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "cvhub/idle/desktop_idle_sources.h"
#include "cvhub/session/logind_session.h"

namespace cv::hub {
namespace {

const QString kIdleHint = QStringLiteral("IdleHint");
const QString kIdleSince = QStringLiteral("IdleSinceHintMonotonic");

uint64_t MonotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // These are microseconds on the same clock as IdleSinceHintMonotonic, so the two can be
    // subtracted directly.
    return static_cast<uint64_t>(now.tv_sec) * 1000000U + static_cast<uint64_t>(now.tv_nsec) / 1000U;
}

}  // namespace

LogindIdleSource::LogindIdleSource(QString sessionPath) : sessionPath_(std::move(sessionPath)) {}

LogindIdleSource::~LogindIdleSource() {
    // The signature matches the one in Subscribe, so the slot cannot be called on a destroyed
    // object.
    QDBusConnection::systemBus().disconnect(kLogindService, sessionPath_, kPropertiesInterface,
                                            QStringLiteral("PropertiesChanged"), this,
                                            SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
}

bool LogindIdleSource::Subscribe() {
    // Subscribed before the first read, so no change falls between the two.
    QDBusConnection::systemBus().connect(kLogindService, sessionPath_, kPropertiesInterface,
                                         QStringLiteral("PropertiesChanged"), this,
                                         SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
    return ReadAll();
}

std::optional<uint32_t> LogindIdleSource::IdleMilliseconds() {
    // A session that is not idle reads as 0 ms. IdlePeriod then moves its latched last input to
    // now on each poll.
    if (!idleHint_) return 0U;
    const uint64_t since = idleSinceUs_;
    const uint64_t now = MonotonicMicroseconds();
    // A timestamp of 0, or one in the future, also reads as 0 rather than as a huge idle time.
    if (since == 0 || since > now) return 0U;
    // The cap of UINT32_MAX / 2 keeps now minus idle within half the counter, where IdlePeriod's
    // signed comparisons hold. For example, now - since = 90,000,000 µs gives 90,000 ms.
    return static_cast<uint32_t>(std::min<uint64_t>((now - since) / 1000U, UINT32_MAX / 2));
}

void LogindIdleSource::PropertiesChanged(const QString& interface, const QVariantMap& changed,
                                         const QStringList& invalidated) {
    // Signals on the same path for other interfaces are ignored.
    if (interface != QLatin1String(kLogindSessionInterface)) return;
    Keep(changed);
    // Invalidated properties come without values, so all of them are read again.
    if (invalidated.contains(kIdleHint) || invalidated.contains(kIdleSince)) ReadAll();
}

bool LogindIdleSource::ReadAll() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogindService, sessionPath_, kPropertiesInterface, QStringLiteral("GetAll"));
    call << QString::fromLatin1(kLogindSessionInterface);
    // This is a blocking call of at most 5000 ms, made on the subscribing thread or in the slot,
    // never on the worker.
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
    // An error reply or a reply with no arguments counts as unreadable.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    QVariantMap properties;
    argument >> properties;
    // A reply without IdleHint counts as a failure, so such a source is not kept.
    if (!properties.contains(kIdleHint)) return false;
    Keep(properties);
    return true;
}

void LogindIdleSource::Keep(const QVariantMap& properties) {
    // The time first: the worker reads the hint, then the time.
    if (properties.contains(kIdleSince)) idleSinceUs_ = properties.value(kIdleSince).toULongLong();
    if (properties.contains(kIdleHint)) idleHint_ = properties.value(kIdleHint).toBool();
}

std::unique_ptr<LastInputSource> OpenLogindIdleSource() {
    const QString session = LogindSessionPath();
    if (session.isEmpty()) return nullptr;
    auto source = std::make_unique<LogindIdleSource>(session);
    // If subscribing fails, the source is discarded; its destructor disconnects the signal it
    // connected.
    if (!source->Subscribe()) return nullptr;
    return source;
}

}  // namespace cv::hub
