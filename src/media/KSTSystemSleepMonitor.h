#pragma once

#include <QObject>

// Tells when the system is about to sleep, from logind's PrepareForSleep(true) on the system bus. One per process;
// made and used on the main thread, where `willSleep` is emitted.
class KSTSystemSleepMonitor final : public QObject
{
    Q_OBJECT
public:
    static KSTSystemSleepMonitor *instance();

    // Whether the system bus answered and the signal is being watched.
    bool isListening() const { return m_listening; }

Q_SIGNALS:
    void willSleep();

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    KSTSystemSleepMonitor();

    bool m_listening = false;
};
