#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextBrowser>

// A window showing one of the application's HTML documents (acknowledgements, licence) in a read-only browser;
// links to the web go to the desktop's browser.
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
    QTextBrowser *window() const { return m_window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QTextBrowser> m_window;
};
