#include "ui/KSTOpenURLWindowController.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

KSTOpenURLWindowController::KSTOpenURLWindowController(QWidget *parent)
    : QDialog(parent)
    , m_URLInputField(new QLineEdit(this))
{
    setWindowTitle(tr("Open URL"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Enter the address of a movie:"), this));
    m_URLInputField->setPlaceholderText(QStringLiteral("https://"));
    // Room for an address of about 100 characters before it scrolls.
    m_URLInputField->setMinimumWidth(m_URLInputField->fontMetrics().averageCharWidth() * 100);
    layout->addWidget(m_URLInputField);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *open = buttons->addButton(tr("Open"), QDialogButtonBox::AcceptRole);
    open->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    // The box's own accepted/rejected would close the sheet before the address is judged.
    connect(open, &QPushButton::clicked, this, &KSTOpenURLWindowController::tryAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &KSTOpenURLWindowController::closeWindow);
}

QUrl KSTOpenURLWindowController::acceptedURL(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    if (!url.host().isEmpty())
        return url;
    // "file:rel" names no file by itself: a file URL needs an absolute path.
    if (url.isLocalFile() && QDir::isAbsolutePath(url.toLocalFile()))
        return url;
    return {};
}

void KSTOpenURLWindowController::tryAccept()
{
    const QUrl url = acceptedURL(m_URLInputField->text());
    if (url.isEmpty()) {
        auto *alert =
            new QMessageBox(QMessageBox::Warning, InvalidURLMessage, InvalidURLMessage, QMessageBox::NoButton, this);
        alert->setInformativeText(InvalidURLInformativeText);
        alert->addButton(tr("OK"), QMessageBox::AcceptRole);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
        return;
    }
    m_resultURL = url;
    accept();
}

void KSTOpenURLWindowController::closeWindow()
{
    reject();
}
