// A stand-in for the user's service manager on a test's private session bus:
// it owns "org.freedesktop.systemd1", answers SetEnvironment by appending the
// assignments to the file named on its command line, and ends with its bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>

class FakeManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

public:
    explicit FakeManager(QString record) : record_(std::move(record)) {}

public slots:
    void SetEnvironment(const QStringList& assignments) {
        QFile file(record_);
        if (!file.open(QIODevice::Append | QIODevice::Text)) return;
        for (const QString& line : assignments) file.write((line + QLatin1Char('\n')).toUtf8());
    }

private:
    QString record_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    FakeManager manager(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/systemd1"), &manager, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.systemd1"))) {
        return 1;
    }
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!QDBusConnection::sessionBus().isConnected()) QCoreApplication::quit();
    });
    watch.start(200);
    return QCoreApplication::exec();
}

#include "fake_service_manager.moc"
