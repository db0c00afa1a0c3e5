/*
 * Decides whether a player window may close. While the player plays, unless closing was confirmed
 * or the question is turned off, it shows a warning through the sheet queue and refuses. "Close"
 * marks the close as confirmed and closes the window again, so the next call lets it through.
 */
#include "ui/window/KSTPlayerWindowCloseConfirmation.h"

#include "playback/KSTMoviePlayer.h"
#include "playback/KSTRemoteDevice.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "ui/window/KSTWindowSheetQueue.h"
#include "util/KSTMainThread.h"
#include "util/KSTUserDefaults.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

KSTPlayerWindowCloseConfirmation::KSTPlayerWindowCloseConfirmation(QWidget &window, KSTMoviePlayer &player,
                                                                   KSTUserDefaults &defaults,
                                                                   KSTWindowSheetQueue &sheets, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_player(player)
    , m_defaults(defaults)
    , m_sheets(sheets)
{
}

bool KSTPlayerWindowCloseConfirmation::windowShouldClose()
{
    // A confirmed close, a turned-off question or an idle player lets the window close at once.
    if (m_closeConfirmed || m_defaults.boolValue(KSTUISettingsKeys::SuppressCloseWindowWhilePlayingAlert)
        || !m_player.isPlaying())
        return true;
    // A second close attempt while the alert is up is refused without a second alert. m_alert
    // turns null once the alert deletes itself on close.
    if (m_alert)
        return false;

    const std::shared_ptr<KSTRemoteDevice> &device = m_player.remoteDevice();
    auto *alert = new QMessageBox(&m_window);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QStringLiteral("Kestro"));
    alert->setTextFormat(Qt::PlainText);
    alert->setText(tr("Are you sure you want to close the window?"));
    // The device only changes the wording of the warning.
    alert->setInformativeText(device ? tr("The current movie will stop playing on “%1”.").arg(device->name())
                                     : tr("The current movie will stop playing."));
    QPushButton *close = alert->addButton(tr("Close"), QMessageBox::AcceptRole);
    alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // With Close as default, Return confirms.
    alert->setDefaultButton(close);
    alert->setCheckBox(new QCheckBox(tr("Do not show this message again"), alert));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this, alert, close] {
        // The box counts with either button.
        if (alert->checkBox()->isChecked())
            m_defaults.setValue(KSTUISettingsKeys::SuppressCloseWindowWhilePlayingAlert, true);
        // Cancel leaves m_closeConfirmed false, so the next close asks again.
        if (alert->clickedButton() != close)
            return;
        // Set before the posted close, so that close passes the first check.
        m_closeConfirmed = true;
        // After the alert has finished closing, not inside its own close.
        KSTMainThread::post(&m_window, [window = &m_window] { window->close(); });
    });
    m_alert = alert;
    m_sheets.present(alert);
    return false;
}

QMessageBox *KSTPlayerWindowCloseConfirmation::alert() const
{
    return m_alert;
}
