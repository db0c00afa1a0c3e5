#pragma once

#include <QDBusAbstractAdaptor>
#include <QPointer>
#include <QStringList>

class KSTScriptingTarget;

// The MPRIS root interface org.mpris.MediaPlayer2 for the desktop's media controls: who we are (Identity
// "Kestro", the desktop entry's name and MIME types, the file scheme), Raise (shows the current player window,
// made when there is none) and Quit (the application's one quit route). Both answer at once and act on the next
// turn.
//
// Threads: main thread only. A child of the exported media-player object; the target is weak.
class KSTMPRISRootAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.mpris.MediaPlayer2\">\n"
                "    <method name=\"Raise\"/>\n"
                "    <method name=\"Quit\"/>\n"
                "    <property name=\"CanQuit\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanRaise\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"HasTrackList\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"Identity\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"DesktopEntry\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"SupportedUriSchemes\" type=\"as\" access=\"read\"/>\n"
                "    <property name=\"SupportedMimeTypes\" type=\"as\" access=\"read\"/>\n"
                "  </interface>\n")
    Q_PROPERTY(bool CanQuit READ canQuit CONSTANT)
    Q_PROPERTY(bool CanRaise READ canRaise CONSTANT)
    Q_PROPERTY(bool HasTrackList READ hasTrackList CONSTANT)
    Q_PROPERTY(QString Identity READ identity CONSTANT)
    Q_PROPERTY(QString DesktopEntry MEMBER m_desktopEntry CONSTANT)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes CONSTANT)
    Q_PROPERTY(QStringList SupportedMimeTypes MEMBER m_supportedMimeTypes CONSTANT)

public:
    // `desktopEntryPath` is the application's .desktop file (a Qt resource path works): its base name is the
    // DesktopEntry, its MimeType list the SupportedMimeTypes. A file that cannot be read gives no MIME types and
    // one warning.
    KSTMPRISRootAdaptor(KSTScriptingTarget *target, const QString &desktopEntryPath, QObject *mediaPlayerObject);
    ~KSTMPRISRootAdaptor() override;

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Kestro"); }
    QStringList supportedUriSchemes() const { return {QStringLiteral("file")}; }

public slots:
    void Raise();
    void Quit();

private:
    QPointer<KSTScriptingTarget> m_target;
    QString m_desktopEntry;
    QStringList m_supportedMimeTypes;
};
