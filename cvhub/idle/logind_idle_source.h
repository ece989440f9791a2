#pragma once
// The idle time logind keeps for the user's session: IdleHint and
// IdleSinceHintMonotonic, read once and then kept from the session's
// PropertiesChanged signals; the worker reads the kept values only.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

#include "cvhub/idle/last_input_source.h"

namespace cv::hub {

class LogindIdleSource : public QObject, public LastInputSource {
    Q_OBJECT
public:
    explicit LogindIdleSource(QString sessionPath);
    ~LogindIdleSource() override;

    // False when the session's properties cannot be read.
    bool Subscribe();
    std::optional<uint32_t> IdleMilliseconds() override;

private slots:
    void PropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    bool ReadAll();
    void Keep(const QVariantMap& properties);

    QString sessionPath_;
    std::atomic<bool> idleHint_{false};
    std::atomic<uint64_t> idleSinceUs_{0};  // CLOCK_MONOTONIC microseconds
};

}  // namespace cv::hub
