#pragma once

#include <QString>
#include <QStringList>

#include "media/KSTMediaSettingsKeys.h"
#include "media/KSTTrackSelectionController.h"

// What sets the subtitle controller apart: autoselection, the user's subtitle locale, and locales kept with their
// region and script ("pt-BR", "zh-Hant").
struct KSTSubtitlesTrackSelection
{
    using Track = KSTSubtitleTrack;

    // The user-defaults keys this kind reads and writes.
    static inline const QString &AutoselectKey = KSTMediaSettingsKeys::EnableAutoselectSubtitles;
    static inline const QString &PreferenceKey = KSTMediaSettingsKeys::SubtitlesTrackSelectionLocale;
    static inline const QString &AdditionalCodesKey = KSTMediaSettingsKeys::SubtitlesTrackSelectionAdditionalLocales;
    static inline const QStringList BuiltInCodes{
        "en", "fr", "de", "ja", "nl", "it", "es", "da", "fi", "nb", "sv", "ko", "zh-Hans", "zh-Hant", "ru", "pl",
        "pt", "id", "tr", "hu", "el", "ca", "hi", "th", "ms", "cs", "sk", "vi", "ro",      "uk",      "hr"};
    static constexpr bool KeepsRegionAndScript = true;
    static constexpr const char *TranslationContext = "KSTSubtitlesTrackSelectionController";
    static constexpr const char *NoPreferenceTitle =
        QT_TRANSLATE_NOOP("KSTSubtitlesTrackSelectionController", "Any Language");
    static constexpr const char *SystemItemTitle =
        QT_TRANSLATE_NOOP("KSTSubtitlesTrackSelectionController", "System Language");
};

// Chooses a movie's default subtitle track from the user's subtitle locale, remembers the locales met in movies,
// and lists the items of the subtitle-locale preference menu.
using KSTSubtitlesTrackSelectionController = KSTTrackSelectionController<KSTSubtitlesTrackSelection>;
extern template class KSTTrackSelectionController<KSTSubtitlesTrackSelection>;
