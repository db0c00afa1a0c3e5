#pragma once

#include "media/KSTSubtitleTrack.h"

#include <QString>

#include <optional>

// One subtitle rendition a playback session offers: its language code (none for the catch-all rendition of the
// forced mode), display name and the track it serves. A plain value, made and read on the main thread.
struct KSTSubtitleStreamRecord
{
    std::optional<QString> code;
    QString name;
    KSTSubtitleTrackPtr track;
};
