#pragma once

#include <QIcon>
#include <QString>

// The player window's own icons, drawn in white: "PlayIcon", "PauseIcon", "StopIcon", "BackIcon", "ForwardIcon",
// "AudioIcon", "SubtitlesIcon", "DeviceIcon", "PlaylistIcon" and "PlaceholderIcon"; for the drop prompts "AirplayIconLarge",
// "ChromecastIconLarge", "SubtitleIconLarge", "PlaylistIconLarge" and "AddToPlaylistIcon".
// Main thread only (they are pixmaps).
namespace KSTPlayerIcons {

// A null icon for an unknown name.
QIcon icon(const QString &name);

} // namespace KSTPlayerIcons
