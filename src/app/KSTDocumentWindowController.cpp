#include "app/KSTDocumentWindowController.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

KSTDocumentWindowController::KSTDocumentWindowController(const QString &resource, const QString &title, QObject *parent)
    : QObject(parent)
    , m_window(new QDialog)
    , m_documentView(new QTextBrowser(m_window))
{
    m_window->setWindowTitle(title);
    m_documentView->setOpenExternalLinks(true);
    QFile file(resource);
    // A document missing from the build shows an empty window rather than nothing at all.
    if (file.open(QIODevice::ReadOnly))
        m_documentView->setHtml(QString::fromUtf8(file.readAll()));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, m_window);
    connect(buttons, &QDialogButtonBox::rejected, m_window, &QDialog::reject);
    auto *layout = new QVBoxLayout(m_window);
    layout->addWidget(m_documentView, 1);
    layout->addWidget(buttons);
    m_window->resize(560, 480);
    // However it closes (its button, Escape, Ctrl+W, the window manager), a dialog finishes.
    connect(m_window, &QDialog::finished, this, &QObject::deleteLater);
}

KSTDocumentWindowController::~KSTDocumentWindowController()
{
    delete m_window.data();
}

void KSTDocumentWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
