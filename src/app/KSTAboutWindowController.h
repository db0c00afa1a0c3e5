#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

class QLabel;

// The About window: a dark, frameless window with the application's version, build and copyright (constants of
// the build) and buttons for the acknowledgements and the licence. Dragging its background moves it
// (KSTWindowMoveHandle).
//
// Threads: main thread only. Owns its window; deletes itself on the turn after the window closed, so the next
// About request makes a new one.
class KSTAboutWindowController final : public QObject
{
    Q_OBJECT

public:
    explicit KSTAboutWindowController(QObject *parent = nullptr);
    ~KSTAboutWindowController() override;

    void showWindow();
    QDialog *window() const { return m_window; }
    QLabel *versionField() const { return m_versionField; }
    QLabel *copyrightField() const { return m_copyrightField; }

    // "<short version> (<build>)", through the translation of "%1 (%2)".
    static QString versionText(const QString &shortVersion, const QString &bundleVersion);

signals:
    void acknowledgementsRequested();
    void licenseRequested();

private:
    QPointer<QDialog> m_window;
    QLabel *m_versionField = nullptr;
    QLabel *m_copyrightField = nullptr;
};
