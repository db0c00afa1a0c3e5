#pragma once

#include <QString>
#include <QStringList>

#include "media/KSTMediaSettingsKeys.h"
#include "media/KSTTrackSelectionController.h"

// What sets the audio controller apart: the user's language and surround preferences, and languages kept as bare
// language codes ("pt", never "pt-BR").
struct KSTAudioTrackSelection
{
    using Track = KSTAudioTrack;

    // The user-defaults keys this kind reads and writes.
    static inline const QString &PreferenceKey = KSTMediaSettingsKeys::AudioTrackSelectionLanguage;
    static inline const QString &SurroundKey = KSTMediaSettingsKeys::AudioTrackSelectionSurround;
    static inline const QString &AdditionalCodesKey = KSTMediaSettingsKeys::AudioTrackSelectionAdditionalLanguageCodes;
    static inline const QStringList BuiltInCodes{"en", "fr", "de", "ja", "nl", "it", "es", "da", "fi", "nb",
                                                 "sv", "ko", "zh", "ru", "pl", "pt", "id", "tr", "hu", "el",
                                                 "ca", "hi", "th", "ms", "cs", "sk", "vi", "ro", "uk", "hr"};
    static constexpr bool KeepsRegionAndScript = false;
    static constexpr const char *TranslationContext = "KSTAudioTrackSelectionController";
    static constexpr const char *NoPreferenceTitle =
        QT_TRANSLATE_NOOP("KSTAudioTrackSelectionController", "Use Default Track");
    static constexpr const char *SystemItemTitle =
        QT_TRANSLATE_NOOP("KSTAudioTrackSelectionController", "Match System Language");
};

// Chooses a movie's default audio track from the user's language and surround preferences, remembers the
// languages met in movies, and lists the items of the audio-language preference menu.
using KSTAudioTrackSelectionController = KSTTrackSelectionController<KSTAudioTrackSelection>;
extern template class KSTTrackSelectionController<KSTAudioTrackSelection>;
