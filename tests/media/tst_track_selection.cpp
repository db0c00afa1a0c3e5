// The default audio and subtitle track rules, the registration of languages met, and the preference menus.

#include "media/KSTMediaSettingsKeys.h"
#include <QTest>

#include <latch>
#include <thread>

#include "../support/LoadingTestSupport.h"
#include "media/KSTAudioTrackSelectionController.h"
#include "media/KSTPreferredLanguages.h"
#include "media/KSTSubtitlesTrackSelectionController.h"

namespace {

// The codec is always subrip; only the language and the default flag vary. It is also used for
// audio tracks.
KSTTrackFields fields(const QString &language, bool isDefault = false)
{
    KSTTrackFields fields;
    fields.codec = QStringLiteral("subrip");
    fields.languageCode = language;
    fields.isDefault = isDefault;
    return fields;
}

KSTSubtitleTrackList subtitleTracks(const QStringList &languages)
{
    KSTSubtitleTrackList tracks;
    for (const QString &language : languages)
        tracks.append(KSTSubtitleTrack::create(fields(language), {}, quint64(tracks.size())));
    return tracks;
}

// The index returned when no track is chosen.
constexpr quint64 none = KSTTrackSelectionNotFound;

} // namespace

class TrackSelectionTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_settings;
    KSTUserDefaults &defaults() { return KSTLoadingTestSupport::settings(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid());
        // Done once for the whole class. init then clears the track-selection keys before each
        // test and row, so no row sees a value an earlier one stored.
        KSTLoadingTestSupport::isolateSettings(m_settings);
    }

    void init()
    {
        KSTLoadingTestSupport::resetTrackSelectionSettings();
        // Pins the system languages to en-US, so "system" rows and menu labels such as "(English)"
        // do not depend on the machine.
        KSTPreferredLanguages::setPreferredLanguagesForTesting(QStringList{QStringLiteral("en-US")});
    }

    void defaultAudioTrack_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("surround");
        QTest::addColumn<quint64>("expected");
        // Tracks: English stereo marked default, English 5.1, German 5.1.
        const QStringList film{"en", "en", "de"};
        // Surround picks the matching 5.1 track, German index 2. English with surround prefers the
        // English 5.1 track at index 1 over the default stereo track at 0.
        QTest::newRow("de + surround") << film << "de" << true << quint64(2);
        QTest::newRow("en + surround") << film << "en" << true << quint64(1);
        QTest::newRow("en") << film << "en" << false << quint64(0);
        // An empty language means any language: with surround the first 5.1 track (1) wins,
        // without it the default track (0).
        QTest::newRow("any + surround") << film << "" << true << quint64(1);
        QTest::newRow("any") << film << "" << false << quint64(0);
        // With no French track, the default track is used. "system" resolves to en-US and so to
        // the English default at 0.
        QTest::newRow("fr: the default track") << film << "fr" << false << quint64(0);
        QTest::newRow("system language en-US") << film << "system" << false << quint64(0);
        QTest::newRow("no tracks") << QStringList() << "en" << true << none;
        // Three-letter codes such as eng, ger, fre and chi match their two-letter forms.
        QTest::newRow("eng matches en") << QStringList{"ger", "eng"} << "en" << false << quint64(1);
        QTest::newRow("ger matches de") << QStringList{"eng", "ger"} << "de" << false << quint64(1);
        QTest::newRow("fre matches fr") << QStringList{"eng", "fre"} << "fr" << false << quint64(1);
        QTest::newRow("chi matches zh") << QStringList{"eng", "chi"} << "zh" << false << quint64(1);
        // Tracks without a language never match a chosen language, so nothing is picked.
        QTest::newRow("no language matches nothing") << QStringList{"", ""} << "en" << false << none;
    }

    void defaultAudioTrack()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, language);
        QFETCH(bool, surround);
        QFETCH(quint64, expected);
        KSTAudioTrackList tracks;
        for (qsizetype index = 0; index < languages.size(); ++index) {
            // The first track is stereo and marked default when the list is the three-track film.
            const bool film = languages.size() == 3;
            tracks.append(
                KSTAudioTrack::create(fields(languages.at(index), film && index == 0), film && index > 0 ? 6 : 2));
        }
        defaults().setValue(KSTMediaSettingsKeys::AudioTrackSelectionLanguage, language);
        defaults().setValue(KSTMediaSettingsKeys::AudioTrackSelectionSurround, surround);
        QCOMPARE(KSTAudioTrackSelectionController::indexOfDefaultAudioTrack(defaults(), tracks), expected);
    }

    void defaultSubtitleTrack_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("audioLanguage");
        QTest::addColumn<quint64>("expected");
        // One exact match wins, but two tracks that are only near match are ambiguous and give
        // none.
        QTest::newRow("en: one exact") << "en" << QStringList{"en", "en-GB"} << "" << quint64(0);
        QTest::newRow("en: two near") << "en" << QStringList{"en-GB", "en-US"} << "" << none;
        // A track without a language is taken when no track fits the locale.
        QTest::newRow("en: one without language") << "en" << QStringList{"fr", ""} << "" << quint64(1);
        QTest::newRow("en: nothing fits") << "en" << QStringList{"fr", "de"} << "" << none;
        // en-US accepts plain en as near, but not another region such as en-GB.
        QTest::newRow("en-US: en is near") << "en-US" << QStringList{"fr", "en"} << "" << quint64(1);
        QTest::newRow("en-US: en-GB is not near") << "en-US" << QStringList{"en-GB"} << "" << none;
        QTest::newRow("zh-Hans: lone zh") << "zh-Hans" << QStringList{"zh"} << "" << quint64(0);
        // zh-Hans never takes zh-Hant. Beside zh-Hant, the "chi" track (index 1) is taken.
        QTest::newRow("zh-Hans: never zh-Hant") << "zh-Hans" << QStringList{"zh-Hant"} << "" << none;
        QTest::newRow("zh-Hans: zh beside zh-Hant") << "zh-Hans" << QStringList{"zh-Hant", "chi"} << "" << quint64(1);
        // For any language, a lone track is chosen only if it differs from the audio language, or
        // the audio language is unknown.
        QTest::newRow("any: French with French audio") << "" << QStringList{"fr"} << "fr" << none;
        QTest::newRow("any: French with English audio") << "" << QStringList{"fre"} << "en" << quint64(0);
        QTest::newRow("any: French without audio language") << "" << QStringList{"fr"} << "" << quint64(0);
        // Two tracks are ambiguous, unless one lacks a language, in which case that one (index 1)
        // is chosen.
        QTest::newRow("any: two tracks") << "" << QStringList{"fr", "de"} << "" << none;
        QTest::newRow("any: two, one without language") << "" << QStringList{"fr", ""} << "" << quint64(1);
        QTest::newRow("system en-US takes en-US") << "system" << QStringList{"en", "en-US"} << "" << quint64(1);
    }

    void defaultSubtitleTrack()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, languages);
        QFETCH(QString, audioLanguage);
        QFETCH(quint64, expected);
        defaults().setValue(KSTMediaSettingsKeys::SubtitlesTrackSelectionLocale, locale);
        const KSTSubtitleTrackList tracks = subtitleTracks(languages);
        QCOMPARE(KSTSubtitlesTrackSelectionController::indexOfDefaultSubtitlesTrack(defaults(), tracks, audioLanguage),
                 expected);
        // Once autoselection is off, no track is chosen for any row. The key stays off until init
        // resets it.
        defaults().setValue(KSTMediaSettingsKeys::EnableAutoselectSubtitles, false);
        QCOMPARE(KSTSubtitlesTrackSelectionController::indexOfDefaultSubtitlesTrack(defaults(), tracks, audioLanguage),
                 none);
    }

    void registration()
    {
        // Of these codes only "lt" ends up stored: "und", the English codes, "xx" and "" are not
        // kept, and neither "lit" nor the repeated "lt" adds a second entry.
        for (const QString code : {"und", "en", "eng", "xx", "", "lt", "lit", "lt"})
            KSTAudioTrackSelectionController::registerLanguageCode(defaults(), code);
        QCOMPARE(KSTAudioTrackSelectionController::additionalLanguageCodes(defaults()), QStringList{"lt"});
        // Only "pt-BR" is stored. The underscore form "pt_BR" does not add a separate entry.
        for (const QString code : {"und", "zh-Hans", "pt_BR", "xx", "pt-BR"})
            KSTSubtitlesTrackSelectionController::registerLocaleWithCode(defaults(), code);
        QCOMPARE(KSTSubtitlesTrackSelectionController::additionalLocaleCodes(defaults()), QStringList{"pt-BR"});
    }

    void registrationWithoutArrayStoresNothing()
    {
        // Registers the list key with an invalid value instead of an array.
        defaults().registerDefaults({{KSTMediaSettingsKeys::AudioTrackSelectionAdditionalLanguageCodes, QVariant()}});
        KSTAudioTrackSelectionController::registerLanguageCode(defaults(), QStringLiteral("lt"));
        // Registration must leave the key unset rather than creating a list.
        QVERIFY(!defaults().value(KSTMediaSettingsKeys::AudioTrackSelectionAdditionalLanguageCodes).isValid());
    }

    // Movies of one batch register on several workers at once; none may drop another's code.
    void concurrentRegistrationsKeepEveryCode()
    {
        const QStringList codes{"lt", "lv", "et", "is", "ga", "cy", "mt", "sl"};
        // Each thread waits at the latch until all eight have arrived, so the registrations start
        // together.
        std::latch start(codes.size());
        std::vector<std::thread> threads;
        for (const QString &code : codes) {
            // code is captured by value because the loop variable goes out of scope. this is
            // captured for defaults().
            threads.emplace_back([this, &start, code] {
                start.arrive_and_wait();
                KSTAudioTrackSelectionController::registerLanguageCode(defaults(), code);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QStringList stored = KSTAudioTrackSelectionController::additionalLanguageCodes(defaults());
        // The test passes only if all eight codes are stored, none lost to a concurrent
        // registration.
        QCOMPARE(stored.size(), codes.size());
        // Threads finish in any order, so both lists are sorted before comparing.
        stored.sort();
        QStringList expected = codes;
        expected.sort();
        QCOMPARE(stored, expected);
    }

    void audioMenu()
    {
        KSTAudioTrackSelectionController::registerLanguageCode(defaults(), QStringLiteral("lt"));
        const KSTTrackSelectionMenuItems items = KSTAudioTrackSelectionController::menuItems(defaults());
        // The count is 35: two leading items, a separator, 30 built-in languages at indices 3 to
        // 32, a separator, and the registered "lt" at 34.
        QCOMPARE(items.size(), 2 + 1 + 30 + 1 + 1);
        QCOMPARE(items.at(0), (KSTTrackSelectionMenuItem{"Use Default Track", ""}));
        QCOMPARE(items.at(1), (KSTTrackSelectionMenuItem{"Match System Language (English)", "system"}));
        QVERIFY(items.at(2).isSeparator);
        QCOMPARE(items.at(3), (KSTTrackSelectionMenuItem{"English — English", "en"}));
        QCOMPARE(items.at(4), (KSTTrackSelectionMenuItem{"français — French", "fr"}));
        QCOMPARE(items.at(5), (KSTTrackSelectionMenuItem{"Deutsch — German", "de"}));
        QCOMPARE(items.at(32).value, QStringLiteral("hr"));
        QVERIFY(items.at(33).isSeparator);
        QCOMPARE(items.at(34), (KSTTrackSelectionMenuItem{"lietuvių — Lithuanian", "lt"}));

        // Choosing a menu item stores that item's value as the audio language.
        KSTAudioTrackSelectionController::didSelectAudioTrackSelectionDefault(defaults(), items.at(5));
        QCOMPARE(defaults().stringValue(KSTMediaSettingsKeys::AudioTrackSelectionLanguage), QStringLiteral("de"));
    }

    void subtitleMenu()
    {
        KSTPreferredLanguages::setPreferredLanguagesForTesting(QStringList());
        // With the preferred languages cleared, the menu is "Any Language", a separator and 31
        // locales, 33 items in all.
        const KSTTrackSelectionMenuItems items = KSTSubtitlesTrackSelectionController::menuItems(defaults());
        QCOMPARE(items.size(), 1 + 1 + 31);
        QCOMPARE(items.at(0), (KSTTrackSelectionMenuItem{"Any Language", ""}));
        QVERIFY(items.at(1).isSeparator);
        QCOMPARE(items.at(15).value, QStringLiteral("zh-Hant"));
        // Choosing the item stores its value, here "zh-Hant", as the subtitle locale.
        KSTSubtitlesTrackSelectionController::didSelectSubtitlesTrackSelectionLocale(defaults(), items.at(15));
        QCOMPARE(defaults().stringValue(KSTMediaSettingsKeys::SubtitlesTrackSelectionLocale),
                 QStringLiteral("zh-Hant"));
    }
};

QTEST_GUILESS_MAIN(TrackSelectionTest)
#include "tst_track_selection.moc"
