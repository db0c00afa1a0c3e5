/*
 * Chooses a movie's default audio track by ranking the user's language and surround preferences,
 * both read from the standard user defaults. Language codes are reduced to bare ISO language
 * components before they are compared or remembered. Languages met in movies are registered as
 * extra codes beside the built-in list, and both lists feed the audio-language menu, whose chosen
 * value becomes the stored preference.
 */
#include "media/KSTAudioTrackSelectionController.h"

#include <QCoreApplication>

#include "media/KSTLanguage.h"
#include "util/KSTUserDefaults.h"

namespace {

// The preferred language, or none for no preference.
std::optional<QString> preferredLanguage()
{
    // The stored value is a language code, "system", or empty; an empty value means no preference.
    const QString language = KSTUserDefaults::standard().stringValue(KSTAudioTrackSelectionController::LanguageKey);
    if (language == QLatin1String("system")) {
        const QStringList preferred = KSTPreferredLanguages::preferredLanguages();
        if (preferred.isEmpty())
            return std::nullopt;
        // "system" follows the first of the system's preferred languages, reduced to its language
        // part; with no preferred languages there is no preference.
        const QString component = KSTLanguage::languageComponent(KSTLanguage::canonicalIdentifier(preferred.first()));
        return component.isEmpty() ? std::nullopt : std::optional<QString>(component);
    }
    return language.isEmpty() ? std::nullopt : std::optional<QString>(language);
}

} // namespace

std::optional<QString> KSTAudioTrackSelectionController::normalizedLanguageCode(const QString &code)
{
    if (code.isEmpty())
        return std::nullopt;
    // Example: "pt-BR" becomes "pt". An empty or non-ISO result gives none, so a track with such a
    // code never matches a preference.
    const QString language = KSTLanguage::languageComponent(KSTLanguage::canonicalIdentifier(code));
    if (language.isEmpty() || !KSTLanguage::isISOLanguageCode(language))
        return std::nullopt;
    return language;
}

quint64 KSTAudioTrackSelectionController::indexOfDefaultAudioTrack(const KSTAudioTrackList &tracks)
{
    const bool preferSurround = KSTUserDefaults::standard().boolValue(SurroundKey);
    const std::optional<QString> language = preferredLanguage();

    // A single pass records the first index of each kind; later matches are ignored, so the
    // earliest track of each kind wins.
    std::optional<quint64> firstDefault, firstSurround, firstInLanguage, firstInLanguageWithSurround;
    for (qsizetype index = 0; index < tracks.size(); ++index) {
        const KSTAudioTrack &track = *tracks.at(index);
        const bool inLanguage = language && normalizedLanguageCode(track.languageCode()) == language;
        if (track.isDefault() && !firstDefault)
            firstDefault = quint64(index);
        if (track.isSurroundSound() && !firstSurround)
            firstSurround = quint64(index);
        if (inLanguage && !firstInLanguage)
            firstInLanguage = quint64(index);
        if (inLanguage && track.isSurroundSound() && !firstInLanguageWithSurround)
            firstInLanguageWithSurround = quint64(index);
    }
    // Example: for tracks [English stereo default, German 5.1, English 5.1] with English
    // preferred, surround on picks 2 and surround off picks 0; with French preferred and surround
    // on, it picks 1.
    if (preferSurround && language && firstInLanguageWithSurround)
        return *firstInLanguageWithSurround;
    if (language && firstInLanguage)
        return *firstInLanguage;
    if (preferSurround && firstSurround)
        return *firstSurround;
    // With no preference and no surround match, the track flagged default is chosen, else
    // KSTTrackSelectionNotFound.
    return firstDefault.value_or(KSTTrackSelectionNotFound);
}

void KSTAudioTrackSelectionController::registerLanguageCode(const QString &code)
{
    const std::optional<QString> language = normalizedLanguageCode(code);
    // Codes that fail normalization are never registered, so the extra list only holds bare ISO
    // language codes.
    if (language)
        KSTTrackSelectionSupport::registerAdditionalCode(AdditionalLanguageCodesKey, *language, defaultLanguageCodes());
}

QStringList KSTAudioTrackSelectionController::defaultLanguageCodes()
{
    static const QStringList codes{"en", "fr", "de", "ja", "nl", "it", "es", "da", "fi", "nb",
                                   "sv", "ko", "zh", "ru", "pl", "pt", "id", "tr", "hu", "el",
                                   "ca", "hi", "th", "ms", "cs", "sk", "vi", "ro", "uk", "hr"};
    return codes;
}

QStringList KSTAudioTrackSelectionController::additionalLanguageCodes()
{
    return KSTUserDefaults::standard().stringListValue(AdditionalLanguageCodesKey);
}

KSTTrackSelectionMenuItems KSTAudioTrackSelectionController::menuItems()
{
    QString systemTitle;
    const QStringList preferred = KSTPreferredLanguages::preferredLanguages();
    // With no system preferred languages, the system item's title stays empty.
    if (!preferred.isEmpty()) {
        // Named in the language the user interface speaks, the first preferred one.
        const QString name = KSTLanguage::displayName(preferred.first(), preferred.first());
        systemTitle =
            QCoreApplication::translate("KSTAudioTrackSelectionController", "%1 (%2)")
                .arg(QCoreApplication::translate("KSTAudioTrackSelectionController", "Match System Language"), name);
    }
    return KSTTrackSelectionSupport::menuItems(
        QCoreApplication::translate("KSTAudioTrackSelectionController", "Use Default Track"), systemTitle,
        defaultLanguageCodes(), additionalLanguageCodes());
}

void KSTAudioTrackSelectionController::didSelectAudioTrackSelectionDefault(const KSTTrackSelectionMenuItem &item)
{
    // The item's value is stored as-is under the same key that preferredLanguage reads.
    KSTUserDefaults::standard().setValue(LanguageKey, item.value);
}
