#include "ui/window/KSTPlayerWindowPasswordSheet.h"

#include "playback/KSTMoviePlayer.h"
#include "playback/KSTRemoteDevice.h"
#include "ui/window/KSTWindowSheetQueue.h"

#include <QDialog>

KSTPlayerWindowPasswordSheet::KSTPlayerWindowPasswordSheet(KSTMoviePlayer &player, KSTWindowSheetQueue &sheets,
                                                           QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_sheets(sheets)
{
}

void KSTPlayerWindowPasswordSheet::showForDevice(const std::shared_ptr<KSTRemoteDevice> &device, bool allowRemember)
{
    if (m_sheet || !device)
        return;
    QDialog *sheet = device->newCredentialsSheet(allowRemember, m_sheets.window());
    if (!sheet)
        return;
    m_sheet = sheet;
    // However it ends, begun or cancelled before its turn: the sheet goes, and the player hears of it while this
    // object exists.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    connect(sheet, &QDialog::finished, this, [this](int response) {
        m_player.setPlaying(response == 1);
        // The same movie again: new sessions, which use the new password or code.
        m_player.setMovie(m_player.movie());
    });
    // A child of the window already: opening makes it window-modal without waiting.
    m_sheets.present(sheet, [sheet] { sheet->open(); });
}

void KSTPlayerWindowPasswordSheet::cancel()
{
    if (m_sheet)
        m_sheet->reject();
}

QDialog *KSTPlayerWindowPasswordSheet::sheet() const
{
    return m_sheet;
}
