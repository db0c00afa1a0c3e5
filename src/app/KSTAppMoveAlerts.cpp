/*
 * Both move alerts come from one helper that makes application-modal, self-deleting message boxes
 * and opens them without waiting.
 */
#include "app/KSTAppMoveAlerts.h"

#include <QMessageBox>

namespace {

QMessageBox *makeAlert(QMessageBox::Icon icon, const QString &text, const QString &informativeText)
{
    auto *alert = new QMessageBox(icon, QStringLiteral("Kestro"), text);
    alert->setInformativeText(informativeText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::ApplicationModal);
    return alert;
}

} // namespace

void KSTAppMoveAlerts::showAppMovedAlert(std::function<void()> relaunch)
{
    QMessageBox *alert = makeAlert(
        QMessageBox::Information, tr("Kestro was moved"),
        tr("Kestro detected it was moved to another folder. It needs to relaunch now from the new location."));
    // The only way on is the relaunch: closing the box any other way answers the same.
    alert->setStandardButtons(QMessageBox::NoButton);
    alert->setDefaultButton(alert->addButton(tr("Relaunch"), QMessageBox::AcceptRole));
    // finished is emitted however the box closes, so Escape or the window's close button relaunch
    // as the button does.
    connect(alert, &QMessageBox::finished, this, [relaunch = std::move(relaunch)] { relaunch(); });
    alert->open();
}

void KSTAppMoveAlerts::showRelaunchFailedAlert()
{
    QMessageBox *alert =
        makeAlert(QMessageBox::Warning,
                  tr("Kestro could not relaunch itself. Please open it again from its new location."), QString());
    // No button is set here, so QMessageBox shows its own OK button.
    alert->open();
}
