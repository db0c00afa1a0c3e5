#pragma once

#include "media/KSTMovie.h"
#include "playback/KSTPlaylist.h"
#include "playback/KSTRecentlyOpenedMovie.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <limits>
#include <optional>

class KSTError;

// What a player window saves so that it comes back after a relaunch: its playlist with selection, shuffle and
// repeat flags, its history, the player's position and the chosen receiver's ID, the window's geometry, whether
// its playlist drawer is shown and the drawer's height (kept while it is hidden, so that showing it again after a
// relaunch gives back the height it had).
//
// On disk a CBOR map: "format" (FormatVersion), "window.geometry", "drawer.visible", "drawer.height", then the keys
// below in this order. A state written before the drawer's visibility was kept has no "drawer.visible": it reads as
// shown; one without "drawer.height" (or with a height below 20 px) opens a hidden drawer at its initial height. Movies and
// history entries are kept in the movie model's own archive form. The bytes come from outside the program, so
// decoding checks every value: a value of the wrong kind or out of range reads as "none" for its field, and an
// entry that does not decode is left out (the selection follows its item, or becomes none when it was that item).
// Each decoded movie is restored as the loader restores one (its file found again without mounting anything).
//
// A plain value: the window controller fills it from its window and applies it to one; the movies are main-thread
// objects, so it is made and applied on the main thread, and decoding looks each movie's file up there (file system
// calls only: a hung network mount holds the caller).
struct KSTPlayerWindowState
{
    static constexpr qint64 FormatVersion = 1;
    // The tallest drawer height a state may hold.
    static constexpr qint64 MaximumDrawerHeight = 16384;
    static inline const QString FormatKey = QStringLiteral("format");
    static inline const QString GeometryKey = QStringLiteral("window.geometry");
    static inline const QString DrawerVisibleKey = QStringLiteral("drawer.visible");
    static inline const QString DrawerHeightKey = QStringLiteral("drawer.height");
    static inline const QString ShufflePlayKey = QStringLiteral("playlist.shufflePlay");
    static inline const QString RepeatOneEnabledKey = QStringLiteral("playlist.repeatOneEnabled");
    static inline const QString RepeatAllEnabledKey = QStringLiteral("playlist.repeatAllEnabled");
    static inline const QString MoviesKey = QStringLiteral("playlist.arrangedObjects");
    static inline const QString SelectionIndexKey = QStringLiteral("playlist.selectionIndex");
    static inline const QString HistoryKey = QStringLiteral("playlistHistory.arrangedObjects");
    static inline const QString PositionKey = QStringLiteral("player.position");
    static inline const QString DeviceIDKey = QStringLiteral("player.remoteDevice.deviceID");

    QByteArray geometry;
    bool drawerVisible = true;
    // Pixels; 0 for the drawer's initial height.
    int drawerHeight = 0;
    bool shufflePlay = false;
    bool repeatOneEnabled = false;
    bool repeatAllEnabled = false;
    QList<KSTMoviePtr> movies;
    // An index into `movies`, or KSTPlaylist::NotFound.
    qint64 selectionIndex = KSTPlaylist::NotFound;
    QList<KSTRecentlyOpenedMoviePtr> history;
    // Seconds; NaN when there is none to restore (the movie's stored progress then stands).
    double position = std::numeric_limits<double>::quiet_NaN();
    // Never empty when set.
    std::optional<QByteArray> deviceID;

    QByteArray encoded() const;
    // The state in `bytes`, or none with `error` set when they are not a state map of a known format.
    static std::optional<KSTPlayerWindowState> decode(const QByteArray &bytes, KSTError *error = nullptr);
};
