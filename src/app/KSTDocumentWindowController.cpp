#include "app/KSTDocumentWindowController.h"

#include <QEvent>
#include <QFile>
#include <QTextBrowser>

KSTDocumentWindowController::KSTDocumentWindowController(const QString &resource, const QString &title, QObject *parent)
    : QObject(parent)
    , m_window(new QTextBrowser)
{
    m_window->setWindowTitle(title);
    m_window->setOpenExternalLinks(true);
    QFile file(resource);
    // A document missing from the build shows an empty window rather than nothing at all.
    if (file.open(QIODevice::ReadOnly))
        m_window->setHtml(QString::fromUtf8(file.readAll()));
    m_window->resize(560, 480);
    m_window->installEventFilter(this);
}

KSTDocumentWindowController::~KSTDocumentWindowController()
{
    // Its widgets are taken down after the window stopped being one; nothing of that may reach the filter.
    if (m_window)
        m_window->removeEventFilter(this);
    delete m_window.data();
}

void KSTDocumentWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool KSTDocumentWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close)
        deleteLater();
    return QObject::eventFilter(watched, event);
}
