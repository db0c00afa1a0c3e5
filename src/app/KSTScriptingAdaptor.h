#pragma once

#include "app/KSTBusInterface.h"

#include <QObject>
#include <QPointer>

class KSTBusObject;
class KSTScriptingTarget;

// The scripting interface com.norva.kestro, served by the bus object of /com/norva/kestro (the path on which the
// player-state signal is sent): the commands togglePlay, stop, previous and next, the properties playerState,
// playerPosition (writable), currentMovieTitle and currentMovieDuration, and open(as). A thin layer over
// KSTScriptingAdditions. The properties announce no changes; the player-state signal does. Every value or
// argument it refuses is answered with org.freedesktop.DBus.Error.InvalidArgs and a message.
//
// Threads: main thread only. Serves on the bus object it is given, which must outlive it; the target is weak.
// main() makes and owns the application's one.
class KSTScriptingAdaptor final : public QObject, public KSTBusInterface
{
    Q_OBJECT

public:
    static inline const QString InterfaceName = QStringLiteral("com.norva.kestro");

    KSTScriptingAdaptor(KSTScriptingTarget *target, KSTBusObject &object, QObject *parent = nullptr);
    ~KSTScriptingAdaptor() override;

    QString interfaceName() const override { return InterfaceName; }
    QString introspection() const override;
    bool call(const QDBusMessage &message, const QDBusConnection &connection) override;
    QVariantMap properties() const override;
    // playerPosition takes a finite number of seconds, given as a double or an integer of any width.
    QDBusError setProperty(const QString &name, const QVariant &value) override;

private:
    QPointer<KSTScriptingTarget> m_target;
    KSTBusObject &m_object;
};
