#include "ui/window/KSTPlayerWindowPasswordSheet.h"

#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTPasswordWindowController.h"
#include "playback/KSTMoviePlayer.h"
#include "ui/window/KSTWindowSheetQueue.h"

#include <QCheckBox>

KSTPlayerWindowPasswordSheet::KSTPlayerWindowPasswordSheet(KSTMoviePlayer &player, KSTWindowSheetQueue &sheets,
                                                           QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_sheets(sheets)
{
}

void KSTPlayerWindowPasswordSheet::showForDevice(const std::shared_ptr<KSTRemoteDevice> &device, bool allowRemember)
{
    const auto airplayDevice = std::dynamic_pointer_cast<KSTAirplayDevice>(device);
    if (m_sheet || !airplayDevice)
        return;
    // A device that already holds a password had it refused.
    auto *sheet =
        new KSTPasswordWindowController(airplayDevice, airplayDevice->password().has_value(), m_sheets.window());
    sheet->rememberPasswordField()->setVisible(allowRemember);
    m_sheet = sheet;
    // However it ends, begun or cancelled before its turn: the sheet goes, and the player hears of it while this
    // object exists.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    connect(sheet, &QDialog::finished, this, [this](int response) {
        m_player.setPlaying(response == 1);
        // The same movie again: new sessions, which use the new password or code.
        m_player.setMovie(m_player.movie());
    });
    m_sheets.present(sheet, [this, sheet] { sheet->beginSheetModalForWindow(m_sheets.window(), [](int) {}); });
}

void KSTPlayerWindowPasswordSheet::cancel()
{
    if (m_sheet)
        m_sheet->reject();
}

KSTPasswordWindowController *KSTPlayerWindowPasswordSheet::passwordWindowController() const
{
    return m_sheet;
}
