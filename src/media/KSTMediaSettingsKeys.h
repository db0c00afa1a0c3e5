#pragma once

#include <QString>

// The user-defaults keys this layer reads and writes; layers above use these constants, never the strings.
namespace KSTMediaSettingsKeys {

// "system" (the first preferred system language), "" (no preference) or a language code.
inline const QString AudioTrackSelectionLanguage = QStringLiteral("KSTAudioTrackSelectionLanguage");
inline const QString AudioTrackSelectionSurround = QStringLiteral("KSTAudioTrackSelectionSurround");
inline const QString AudioTrackSelectionAdditionalLanguageCodes =
    QStringLiteral("KSTAudioTrackSelectionAdditionalLanguageCodes");
inline const QString EnableAutoselectSubtitles = QStringLiteral("KSTEnableAutoselectSubtitles");
// "system" (the first preferred system language as it stands), "" (any language) or a locale code.
inline const QString SubtitlesTrackSelectionLocale = QStringLiteral("KSTSubtitlesTrackSelectionLocale");
inline const QString SubtitlesTrackSelectionAdditionalLocales =
    QStringLiteral("KSTSubtitlesTrackSelectionAdditionalLocales");

} // namespace KSTMediaSettingsKeys
