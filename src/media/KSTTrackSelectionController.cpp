/*
 * Implements the static rules of the track-selection controller for both kinds, which are
 * instantiated explicitly at the end. `normalizedCode` turns codes from tracks into one form: it
 * canonicalises the code, swaps underscores for hyphens, rejects codes whose language part is not
 * an ISO code, and keeps either the full locale or only the language depending on the kind. The
 * audio rule scans the tracks once for the first member of four classes and picks one by
 * precedence. The subtitle rule sorts tracks into exact, near and languageless lists through
 * `matchOf` and accepts only a unique candidate. Preferences are read from and written to the user
 * defaults, and remembered codes go through KSTTrackSelectionSupport.
 */
#include "media/KSTTrackSelectionController.h"
#include "media/KSTPreferredLanguages.h"

#include <QCoreApplication>

#include "media/KSTAudioTrackSelectionController.h"
#include "media/KSTLanguage.h"
#include "media/KSTSubtitlesTrackSelectionController.h"
#include "util/KSTUserDefaults.h"

namespace {

// Ordered by precedence: the subtitle rule tries exact matches, then near ones, then tracks
// without a language.
enum class Match { Exact, Near, NoLanguage, None };

// Exact when the strings are equal. Near when the languages agree and exactly one side is bare:
// "pt" with "pt-BR" is Near, "pt-BR" with "pt-PT" is None. An absent track locale never equals a
// string, so it falls through to NoLanguage.
Match matchOf(const std::optional<QString> &trackLocale, const QString &preferred)
{
    if (trackLocale == preferred)
        return Match::Exact;
    if (!trackLocale)
        return Match::NoLanguage;
    const QString trackLanguage = KSTLanguage::languageComponent(*trackLocale);
    const QString preferredLanguage = KSTLanguage::languageComponent(preferred);
    const bool trackIsBare = *trackLocale == trackLanguage;
    const bool preferredIsBare = preferred == preferredLanguage;
    if (trackIsBare != preferredIsBare && trackLanguage == preferredLanguage)
        return Match::Near;
    return Match::None;
}

} // namespace

template <class Kind>
std::optional<QString> KSTTrackSelectionController<Kind>::normalizedCode(const QString &code)
{
    if (code.isEmpty())
        return std::nullopt;
    // If canonicalisation yields "pt_BR", the replace gives "pt-BR". Subtitles keep that form,
    // audio keeps "pt", and an empty or non-ISO language part gives none.
    QString locale = KSTLanguage::canonicalIdentifier(code);
    locale.replace(u'_', u'-');
    const QString language = KSTLanguage::languageComponent(locale);
    if (language.isEmpty() || !KSTLanguage::isISOLanguageCode(language))
        return std::nullopt;
    return Kind::KeepsRegionAndScript ? locale : language;
}

template <class Kind>
std::optional<QString> KSTTrackSelectionController<Kind>::preferredCode(const KSTUserDefaults &defaults)
{
    const QString code = defaults.stringValue(Kind::PreferenceKey);
    // "system" resolves to the system's first preferred language. Subtitles take it as it is,
    // audio reduces it to its language component. Any other stored text is returned unchanged, and
    // empty text means no preference.
    if (code == QLatin1String("system")) {
        const QStringList preferred = KSTPreferredLanguages::preferredLanguages();
        if (preferred.isEmpty())
            return std::nullopt;
        if (Kind::KeepsRegionAndScript)
            return preferred.first();
        const QString language = KSTLanguage::languageComponent(KSTLanguage::canonicalIdentifier(preferred.first()));
        return language.isEmpty() ? std::nullopt : std::optional<QString>(language);
    }
    return code.isEmpty() ? std::nullopt : std::optional<QString>(code);
}

template <class Kind>
void KSTTrackSelectionController<Kind>::registerCode(KSTUserDefaults &defaults, const QString &code)
{
    // A code that does not normalise is dropped without a trace.
    if (const std::optional<QString> normalized = normalizedCode(code))
        KSTTrackSelectionSupport::registerAdditionalCode(defaults, Kind::AdditionalCodesKey, *normalized,
                                                         Kind::BuiltInCodes);
}

template <class Kind>
QStringList KSTTrackSelectionController<Kind>::additionalCodes(const KSTUserDefaults &defaults)
{
    return defaults.stringListValue(Kind::AdditionalCodesKey);
}

template <class Kind>
void KSTTrackSelectionController<Kind>::didSelect(KSTUserDefaults &defaults, const KSTTrackSelectionMenuItem &item)
{
    // The "no preference" item stores an empty value and the system item stores "system", which
    // `preferredCode` reads back.
    defaults.setValue(Kind::PreferenceKey, item.value);
}

template <class Kind>
KSTTrackSelectionMenuItems KSTTrackSelectionController<Kind>::menuItems(const KSTUserDefaults &defaults)
{
    // Stays empty when the system names no language, which makes the support menu leave out the
    // system item.
    QString systemTitle;
    const QStringList preferred = KSTPreferredLanguages::preferredLanguages();
    if (!preferred.isEmpty()) {
        // Named in the language the user interface speaks, the first preferred one.
        const QString name = KSTLanguage::displayName(preferred.first(), preferred.first());
        systemTitle = QCoreApplication::translate(Kind::TranslationContext, "%1 (%2)")
                          .arg(QCoreApplication::translate(Kind::TranslationContext, Kind::SystemItemTitle), name);
    }
    return KSTTrackSelectionSupport::menuItems(
        QCoreApplication::translate(Kind::TranslationContext, Kind::NoPreferenceTitle), systemTitle, Kind::BuiltInCodes,
        additionalCodes(defaults));
}

template <class Kind>
quint64 KSTTrackSelectionController<Kind>::defaultAudioTrackIndex(const KSTUserDefaults &defaults,
                                                                  const KSTAudioTrackList &tracks)
{
    // The branch is compiled only for the audio kind, whose tracks have `isSurroundSound`; the
    // other kind always answers NotFound.
    if constexpr (IsAudio) {
        const bool preferSurround = defaults.boolValue(Kind::SurroundKey);
        const std::optional<QString> language = preferredCode(defaults);

        std::optional<quint64> firstDefault, firstSurround, firstInLanguage, firstInLanguageWithSurround;
        for (qsizetype index = 0; index < tracks.size(); ++index) {
            const KSTAudioTrack &track = *tracks.at(index);
            // With no preferred language no track counts as in the language, so only the surround
            // and default classes can decide.
            const bool inLanguage = language && normalizedCode(track.languageCode()) == language;
            if (track.isDefault() && !firstDefault)
                firstDefault = quint64(index);
            if (track.isSurroundSound() && !firstSurround)
                firstSurround = quint64(index);
            if (inLanguage && !firstInLanguage)
                firstInLanguage = quint64(index);
            if (inLanguage && track.isSurroundSound() && !firstInLanguageWithSurround)
                firstInLanguageWithSurround = quint64(index);
        }
        // Example with tracks 0: fr stereo default, 1: en 5.1, 2: fr 5.1 and preferred "fr":
        // surround preferred gives 2, otherwise 0. With preferred "de" and surround preferred it
        // gives 1; with neither it falls back to the default, 0.
        if (preferSurround && language && firstInLanguageWithSurround)
            return *firstInLanguageWithSurround;
        if (language && firstInLanguage)
            return *firstInLanguage;
        if (preferSurround && firstSurround)
            return *firstSurround;
        // With no track marked default the answer is NotFound.
        return firstDefault.value_or(KSTTrackSelectionNotFound);
    } else {
        return KSTTrackSelectionNotFound;
    }
}

template <class Kind>
std::optional<QString> KSTTrackSelectionController<Kind>::languageOfLocale(const std::optional<QString> &code)
{
    if constexpr (IsSubtitles) {
        if (!code)
            return std::nullopt;
        // "pt-BR" gives "pt", so a subtitle locale can be compared with the audio's bare language.
        return KSTLanguage::languageComponent(*code);
    } else {
        return std::nullopt;
    }
}

template <class Kind>
quint64 KSTTrackSelectionController<Kind>::defaultSubtitlesTrackIndex(const KSTUserDefaults &defaults,
                                                                      const KSTSubtitleTrackList &tracks,
                                                                      const QString &audioLanguage)
{
    if constexpr (IsSubtitles) {
        // With autoselection off no subtitles are chosen, whatever the tracks are.
        if (!defaults.boolValue(Kind::AutoselectKey))
            return KSTTrackSelectionNotFound;
        const std::optional<QString> preferred = preferredCode(defaults);
        if (!preferred && tracks.size() == 1) {
            // Only with no preference and exactly one track. A lone "en" track with English audio
            // gives NotFound; with empty or other audio it gives 0.
            const std::optional<QString> language = languageOfLocale(normalizedCode(tracks.first()->languageCode()));
            // A lone subtitle track in the language already heard would only repeat it.
            return language && !audioLanguage.isEmpty() && *language == audioLanguage ? KSTTrackSelectionNotFound : 0;
        }
        QList<quint64> exact, near, withoutLanguage;
        for (qsizetype index = 0; index < tracks.size(); ++index) {
            const std::optional<QString> locale = normalizedCode(tracks.at(index)->languageCode());
            // With no preference and several tracks, only the tracks without a usable language are
            // candidates.
            if (!preferred) {
                if (!locale)
                    withoutLanguage.append(quint64(index));
                continue;
            }
            switch (matchOf(locale, *preferred)) {
            case Match::Exact:
                exact.append(quint64(index));
                break;
            case Match::Near:
                near.append(quint64(index));
                break;
            case Match::NoLanguage:
                withoutLanguage.append(quint64(index));
                break;
            case Match::None:
                break;
            }
        }
        // The first non-empty class decides alone. Two exact matches give NotFound even when a
        // single near match exists.
        if (!exact.isEmpty())
            return exact.size() == 1 ? exact.first() : KSTTrackSelectionNotFound;
        if (!near.isEmpty())
            return near.size() == 1 ? near.first() : KSTTrackSelectionNotFound;
        return withoutLanguage.size() == 1 ? withoutLanguage.first() : KSTTrackSelectionNotFound;
    } else {
        return KSTTrackSelectionNotFound;
    }
}

// Every member of both kinds is made here; the kind headers declare the instantiations extern.
template class KSTTrackSelectionController<KSTAudioTrackSelection>;
template class KSTTrackSelectionController<KSTSubtitlesTrackSelection>;
