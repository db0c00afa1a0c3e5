#pragma once

// A player window controller over generated clips and isolated settings, with its desktop seams recorded.

#include "PlayerTestSupport.h"
#include "PlayerWindowParts.h"
#include "airplay/KSTPasswordWindowController.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTPlayerWindowController.h"
#include "ui/KSTProgressIndicatorOverlay.h"
#include "ui/drawer/KSTPlaylistDrawerSizing.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
#include "ui/window/KSTPlayerWindowPasswordSheet.h"
#include "util/KSTUserDefaults.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

struct WindowRig
{
    explicit WindowRig(KSTUserDefaults &defaults, std::chrono::milliseconds overlayDelay = std::chrono::hours(1))
    {
        environment.defaults = &defaults;
        environment.beep = [this] { ++beeps; };
        environment.keyboardModifiers = [this] { return modifiers; };
        environment.chooseFiles = [this](QWidget *, std::function<void(const QList<QUrl> &)> chosen) {
            if (!chosenFiles.isEmpty())
                chosen(chosenFiles);
        };
        environment.playbackSessions = PlayerTestSupport::loopbackSessions(defaults);
        environment.overlayDelay = overlayDelay;
        controller = std::make_unique<KSTPlayerWindowController>(environment);
    }

    // Loads and waits until the load's overlay has gone (the load has completed).
    bool load(const QList<QUrl> &urls, bool alternate = false)
    {
        controller->loadURLs(urls, alternate);
        return QTest::qWaitFor([this] { return !overlay(); }, 60000);
    }
    // A window made anew whose device popover never comes unasked and whose drawer slides at once, shown.
    KSTPlayerWindowController &showQuietWindow()
    {
        environment.devicePopoverDelay = std::chrono::hours(1);
        controller = std::make_unique<KSTPlayerWindowController>(environment);
        controller->playlistViewController().sizing().setAnimationDuration(0);
        controller->showWindow();
        return *controller;
    }
    KSTProgressIndicatorOverlay *overlay() const
    {
        return controller->window()->findChild<KSTProgressIndicatorOverlay *>();
    }

    KSTPlayerWindowEnvironment environment;
    std::unique_ptr<KSTPlayerWindowController> controller;
    int beeps = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QList<QUrl> chosenFiles;
};

// The window's password or code sheet while it is up, as the AirPlay receivers of these tests make it.
inline KSTPasswordWindowController *passwordSheetOf(const KSTPlayerWindowController &window)
{
    return qobject_cast<KSTPasswordWindowController *>(partOf<KSTPlayerWindowPasswordSheet>(window).sheet());
}
