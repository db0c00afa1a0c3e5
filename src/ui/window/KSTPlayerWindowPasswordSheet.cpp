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
    QPointer<KSTPlayerWindowPasswordSheet> weakSelf = this;
    const auto finished = [weakSelf, sheet](int response) {
        sheet->deleteLater();
        if (!weakSelf)
            return;
        KSTMoviePlayer &player = weakSelf->m_player;
        player.setPlaying(response == 1);
        // The same movie again: new sessions, which use the new password or code.
        player.setMovie(player.movie());
    };
    // A sheet cancelled before its turn never began, so its own completion is not wired: report here.
    auto begun = std::make_shared<bool>(false);
    connect(sheet, &QDialog::finished, this, [finished, begun](int response) {
        if (!*begun)
            finished(response);
    });
    m_sheets.present(sheet, [this, sheet, finished, begun] {
        *begun = true;
        sheet->beginSheetModalForWindow(m_sheets.window(), finished);
    });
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
