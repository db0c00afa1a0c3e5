#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QPointer>
#include <QStringList>

class KSTScriptingTarget;

// The scripting interface com.norva.kestro on the object that carries it (exported on /com/norva/kestro with
// QDBusConnection::ExportAdaptors, the path on which the player-state signal is sent): the commands togglePlay,
// stop, previous and next, the properties playerState, playerPosition (writable), currentMovieTitle and
// currentMovieDuration, and open(as). A thin layer over KSTScriptingAdditions. The properties announce no
// changes; the player-state signal does.
//
// Threads: main thread only. A child of the carrier object, which is exported on `bus`; the target is weak.
class KSTScriptingAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.norva.kestro")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"com.norva.kestro\">\n"
                "    <method name=\"togglePlay\"/>\n"
                "    <method name=\"stop\"/>\n"
                "    <method name=\"previous\"/>\n"
                "    <method name=\"next\"/>\n"
                "    <method name=\"open\">\n"
                "      <arg name=\"uris\" type=\"as\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"playerStateChanged\">\n"
                "      <arg name=\"state\" type=\"a{sv}\"/>\n"
                "    </signal>\n"
                "    <property name=\"playerState\" type=\"u\" access=\"read\">\n"
                "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
                "    </property>\n"
                "    <property name=\"playerPosition\" type=\"d\" access=\"readwrite\">\n"
                "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
                "    </property>\n"
                "    <property name=\"currentMovieTitle\" type=\"s\" access=\"read\">\n"
                "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
                "    </property>\n"
                "    <property name=\"currentMovieDuration\" type=\"d\" access=\"read\">\n"
                "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
                "    </property>\n"
                "  </interface>\n")
    Q_PROPERTY(uint playerState READ playerState)
    Q_PROPERTY(double playerPosition READ playerPosition WRITE setPlayerPosition)
    Q_PROPERTY(QString currentMovieTitle READ currentMovieTitle)
    Q_PROPERTY(double currentMovieDuration READ currentMovieDuration)

public:
    KSTScriptingAdaptor(KSTScriptingTarget *target, QDBusConnection bus, QObject *carrier);
    ~KSTScriptingAdaptor() override;

    uint playerState() const;
    // QtDBus converts what a Properties.Set brings before it gets here: an int32 or the string "12" arrive as
    // 12, a string that is no number fails the call.
    double playerPosition() const;
    void setPlayerPosition(double seconds);
    QString currentMovieTitle() const;
    double currentMovieDuration() const;

public slots:
    void togglePlay();
    void stop();
    void previous();
    void next();
    // Answers at once; the window opens the files on the next turn. Anything but absolute file URIs fails the
    // whole call with org.freedesktop.DBus.Error.InvalidArgs.
    void open(const QStringList &uris, const QDBusMessage &message);

private:
    QPointer<KSTScriptingTarget> m_target;
    QDBusConnection m_bus;
};
