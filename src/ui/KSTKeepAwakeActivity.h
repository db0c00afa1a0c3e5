#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

// Keeps the system from sleeping and idling while it lives: logind's "sleep:idle" inhibitor in "block" mode,
// asked for on the system bus it is handed, without waiting. Closing the descriptor logind hands back ends the inhibitor, so
// destroying the object (or it being destroyed before logind answered) releases it. Without a system bus or
// logind nothing is held; that is logged once per process.
//
// Threads: main thread only. Owned by the window's KSTPlaybackKeepAwake while a receiver session is active.
class KSTKeepAwakeActivity final : public QObject
{
    Q_OBJECT

public:
    // Asks logind on `systemBus` at once, giving `reason`.
    KSTKeepAwakeActivity(const QDBusConnection &systemBus, const QString &reason, QObject *parent = nullptr);

    // Whether logind's inhibitor is held now.
    bool isHeld() const { return m_inhibitor.isValid(); }

signals:
    void heldChanged();

private:
    QDBusUnixFileDescriptor m_inhibitor;
};
