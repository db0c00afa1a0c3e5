#include "ui/KSTDeviceResolutionSheets.h"

#include <QMessageBox>
#include <QPushButton>

KSTDeviceResolutionSheets::KSTDeviceResolutionSheets(QWidget *playerWindow, QObject *parent)
    : QObject(parent)
    , m_playerWindow(playerWindow)
{
}

void KSTDeviceResolutionSheets::setStopAction(std::function<void()> action)
{
    m_progressDialog.setStopButtonTarget(this, std::move(action));
}

void KSTDeviceResolutionSheets::setActivityDescription(const QString &text)
{
    m_progressDialog.setActivityDescription(text);
}

bool KSTDeviceResolutionSheets::isProgressSheetShown() const
{
    return m_progressDialog.isSheetOf(m_playerWindow);
}

void KSTDeviceResolutionSheets::beginProgressSheet()
{
    if (m_playerWindow)
        m_progressDialog.beginSheet(m_playerWindow);
}

void KSTDeviceResolutionSheets::endProgressSheet()
{
    m_progressDialog.endSheet();
}

void KSTDeviceResolutionSheets::beginAlertSheet(const QString &message, const QString &informativeText,
                                                std::function<void()> help)
{
    if (!m_playerWindow)
        return;
    auto *alert = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::Ok, m_playerWindow->window());
    alert->setInformativeText(informativeText);
    QPushButton *helpButton = alert->addButton(QMessageBox::Help);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(alert, &QMessageBox::buttonClicked, alert, [helpButton, help = std::move(help)](auto *button) {
        if (button == helpButton && help)
            help();
    });
    alert->open();
}
