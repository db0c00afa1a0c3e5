#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;
class QTextBrowser;

// A window showing one of the application's HTML documents (acknowledgements, licence) in a read-only browser,
// with a Close button as the About window has; links to the web go to the desktop's browser.
//
// Threads: main thread only. Owns its window; deletes itself on the turn after the window closed.
class KSTDocumentWindowController final : public QObject
{
    Q_OBJECT

public:
    // `resource` is a Qt resource path of an HTML file; `title` the window's title.
    KSTDocumentWindowController(const QString &resource, const QString &title, QObject *parent = nullptr);
    ~KSTDocumentWindowController() override;

    void showWindow();
    QDialog *window() const { return m_window; }
    QTextBrowser *documentView() const { return m_documentView; }

private:
    QPointer<QDialog> m_window;
    QTextBrowser *m_documentView = nullptr;
};
