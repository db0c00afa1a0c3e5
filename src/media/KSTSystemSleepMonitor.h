#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

// Tells when the system is about to sleep, from logind's PrepareForSleep(true) on the system bus it is handed, and
// holds logind's "delay" sleep inhibitor while any `KSTSleepDelayHold` lives. One per process; made and used on the
// main thread, where `willSleep` is emitted. Until `listen` is called it watches nothing and holds nothing.
class KSTSystemSleepMonitor final : public QObject
{
    Q_OBJECT
public:
    static KSTSystemSleepMonitor &shared();

    // Watches logind on `systemBus` (the application hands it the system bus at launch). Called once.
    void listen(const QDBusConnection &systemBus);

    // Whether the system bus answered and the signal is being watched.
    bool isListening() const { return m_listening; }
    // Whether logind's delay inhibitor is held now.
    bool isDelayingSleep() const { return m_inhibitor.isValid(); }

Q_SIGNALS:
    void willSleep();

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    friend class KSTSleepDelayHold;

    KSTSystemSleepMonitor();
    void retainSleepDelay();
    void releaseSleepDelay();
    void takeInhibitor();

    QDBusConnection m_bus{QString()};
    bool m_listening = false;
    int m_delayHolds = 0;
    bool m_inhibitorRequested = false;
    // Open while held; closing it lets the system sleep.
    QDBusUnixFileDescriptor m_inhibitor;
};
