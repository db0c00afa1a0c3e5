/*
 * Exercises the media track value types: which class a subtitle codec falls into, audio titles
 * built from language and channel count, a language taken from a subtitle file's name, the lookup
 * of a subtitle's companion file, and archive round trips. Each test fills a KSTTrackFields
 * aggregate, hands it to a subclass's create function, then checks getters or a copy decoded
 * through KSTArchiver and KSTUnarchiver. initTestCase registers the archive classes before any
 * test decodes an archive.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <type_traits>

#include "media/KSTAudioTrack.h"
#include "media/KSTChapter.h"
#include "media/KSTMovie.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTVideoTrack.h"

// KSTTrack is checked at compile time to be abstract, so every track built below is an audio,
// video or subtitle track; making the base concrete breaks the build of this test.
static_assert(std::is_abstract_v<KSTTrack>, "only the track subclasses can be made");

namespace {

// Sets only the language and, if given, the container; every other member keeps its default value.
KSTTrackFields fieldsWithLanguage(const QString &language, KSTURLReferencePtr container = nullptr)
{
    KSTTrackFields fields;
    fields.container = std::move(container);
    fields.languageCode = language;
    return fields;
}

// Encodes the object to archive bytes and decodes them as the same type; a null result means
// decoding failed, so callers QVERIFY it before dereferencing.
template <class T>
std::unique_ptr<T> roundTrip(const T &object)
{
    return KSTUnarchiver::unarchivedObject<T>(KSTArchiver::archivedData(object));
}

} // namespace

class TestTracks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { KSTMovie::registerArchiveClasses(); }

    // Names are matched case-sensitively: lower-case "subrip" and "ass" are classified, but
    // "SubRip" and "ASS" fall to Other, as does the empty codec. Several aliases of one format
    // share a class, e.g. both "pgssub" and "hdmv_pgs_subtitle" are Bitmap.
    void codecClasses_data()
    {
        QTest::addColumn<QString>("codec");
        using Type = KSTSubtitleTrack::CodecType;
        QTest::addColumn<Type>("codecType");
        const QList<std::pair<const char *, Type>> table = {
            {"subrip", Type::Text},         {"srt", Type::Text},
            {"mov_text", Type::Text},       {"microdvd", Type::Text},
            {"webvtt", Type::Text},         {"mpl2", Type::Text},
            {"pgssub", Type::Bitmap},       {"dvdsub", Type::Bitmap},
            {"dvbsub", Type::Bitmap},       {"hdmv_pgs_subtitle", Type::Bitmap},
            {"dvd_subtitle", Type::Bitmap}, {"dvb_subtitle", Type::Bitmap},
            {"ass", Type::StyledText},      {"ssa", Type::StyledText},
            {"SubRip", Type::Other},        {"ASS", Type::Other},
            {"eia_608", Type::Other},       {"", Type::Other},
        };
        // The empty codec would give an empty row tag, so that row is named "no codec" while still
        // passing the empty string as data.
        for (const auto &[codec, type] : table)
            QTest::newRow(*codec ? codec : "no codec") << QString::fromLatin1(codec) << type;
    }
    void codecClasses()
    {
        QFETCH(QString, codec);
        QFETCH(KSTSubtitleTrack::CodecType, codecType);
        KSTTrackFields fields;
        fields.codec = codec;
        // Dimensions are empty and the subtitle index is 0, so only the codec can decide the
        // class.
        QCOMPARE(KSTSubtitleTrack::create(fields, {}, 0)->codecType(), codecType);
    }

    // The expected title is "Track N" with N = index + 1, then in parentheses the language name
    // and the channel layout when known. Traced: index 1, "en", 6 channels gives "Track 2
    // (English, 5.1)". Five and seven channels count as surround but have no layout name, so only
    // the language shows; "und" in any letter case and the unknown "xx" give no language name.
    // Mono and stereo are not surround, while 3 channels (2.1) is; 0 channels yields no suffix and
    // no surround.
    void audioTitles_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<quint64>("channels");
        QTest::addColumn<quint64>("index");
        QTest::addColumn<bool>("surround");
        QTest::addColumn<QString>("title");
        QTest::newRow("English 5.1") << "en" << quint64(6) << quint64(1) << true << "Track 2 (English, 5.1)";
        QTest::newRow("5 channels, no language") << "" << quint64(5) << quint64(0) << true << "Track 1";
        QTest::newRow("7 channels, French") << "fr" << quint64(7) << quint64(2) << true << "Track 3 (French)";
        QTest::newRow("stereo, und") << "und" << quint64(2) << quint64(0) << false << "Track 1 (stereo)";
        QTest::newRow("mono, UND") << "UND" << quint64(1) << quint64(0) << false << "Track 1 (mono)";
        QTest::newRow("2.1, Und") << "Und" << quint64(3) << quint64(0) << true << "Track 1 (2.1)";
        QTest::newRow("4.0 German") << "de" << quint64(4) << quint64(0) << true << "Track 1 (German, 4.0)";
        QTest::newRow("7.1 unnamed language") << "xx" << quint64(8) << quint64(0) << true << "Track 1 (7.1)";
        QTest::newRow("unknown channel count") << "" << quint64(0) << quint64(0) << false << "Track 1";
    }
    void audioTitles()
    {
        QFETCH(QString, language);
        QFETCH(quint64, channels);
        QFETCH(quint64, index);
        QFETCH(bool, surround);
        QFETCH(QString, title);
        const KSTAudioTrackPtr track = KSTAudioTrack::create(fieldsWithLanguage(language), channels);
        // For audio tracks type() is expected to equal the channel count passed to create.
        QCOMPARE(track->type(), channels);
        QCOMPARE(track->isSurroundSound(), surround);
        QCOMPARE(track->localizedTitleForIndex(index), title);
    }

    // A language suffix before the extension replaces the probed "sv": three-letter codes come out
    // as two-letter tags ("eng" → "en", "ger" → "de") and an underscore region becomes a hyphen
    // ("pt_BR" → "pt-BR"). An unknown or missing suffix leaves "sv".
    void languageFromFileName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("language");
        QTest::newRow("Film.fr.srt") << "Film.fr.srt"
                                     << "fr";
        QTest::newRow("Film.eng.srt") << "Film.eng.srt"
                                      << "en";
        QTest::newRow("Film.ger.srt") << "Film.ger.srt"
                                      << "de";
        QTest::newRow("Film.pt_BR.srt") << "Film.pt_BR.srt"
                                        << "pt-BR";
        QTest::newRow("Film.xx.srt keeps the probed language") << "Film.xx.srt"
                                                               << "sv";
        QTest::newRow("Film.srt keeps the probed language") << "Film.srt"
                                                            << "sv";
    }
    void languageFromFileName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, language);
        // An empty file is created under the tested name so the container URL points at a real
        // file.
        QTemporaryDir folder;
        QFile file(folder.filePath(fileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const KSTSubtitleTrackPtr probed = KSTSubtitleTrack::create(
            fieldsWithLanguage("sv", KSTURLReference::create(QUrl::fromLocalFile(file.fileName()))), {}, 0);
        // The override returns a new track instead of changing probed, which the check below
        // confirms.
        const KSTSubtitleTrackPtr track = probed->overrideLanguageCodeBasedOnFilename();
        QCOMPARE(track->languageCode(), language);
        QCOMPARE(probed->languageCode(), QStringLiteral("sv")); // tracks are values: the original is unchanged

        // The file name's language survives an archive; the probed one is what is archived as "languageCode".
        const std::unique_ptr<KSTSubtitleTrack> decoded = roundTrip(*track);
        QVERIFY(decoded);
        QCOMPARE(decoded->languageCode(), language);
        // A plain substring test on the raw archive bytes, so it passes wherever "sv" appears in
        // the encoding.
        QCOMPARE(KSTArchiver::archivedData(*track).contains("sv"), true);
    }

    // A ".sub" file with a same-named ".idx" beside it resolves to the ".idx", and the match
    // ignores extension case ("Film.SUB" → "Film.idx"). A ".sub" without a partner and a ".srt"
    // that does not exist come back unchanged. isFileSupported accepts the ".SUB" URL and rejects
    // ".mkv".
    void subtitleCompanionFile()
    {
        QTemporaryDir folder;
        // Opening for write creates each file; QFile closes it when the loop body ends.
        for (const char *name : {"Film.SUB", "Film.idx", "Other.sub"}) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QUrl sub = QUrl::fromLocalFile(folder.filePath("Film.SUB"));
        QCOMPARE(KSTSubtitleTrack::canonicalFileURL(sub), QUrl::fromLocalFile(folder.filePath("Film.idx")));
        const QUrl lonely = QUrl::fromLocalFile(folder.filePath("Other.sub"));
        QCOMPARE(KSTSubtitleTrack::canonicalFileURL(lonely), lonely);
        const QUrl srt = QUrl::fromLocalFile(folder.filePath("Film.srt"));
        QCOMPARE(KSTSubtitleTrack::canonicalFileURL(srt), srt);
        QVERIFY(KSTSubtitleTrack::isFileSupported(sub));
        QVERIFY(!KSTSubtitleTrack::isFileSupported(QUrl::fromLocalFile(folder.filePath("Film.mkv"))));
    }

    // Round-trips one track of each kind plus a chapter. The positional initialiser follows the
    // member order of KSTTrackFields, which the checks pin down: container, stream index, codec,
    // bit rate, language, default flag, DRM flag, duration.
    void archiveRoundTrip()
    {
        const KSTURLReferencePtr remote = KSTURLReference::create(QUrl("https://example.invalid/movie.mkv"));
        KSTTrackFields fields{remote, 3, "ac3", 448000, "de", true, true, 12.5};
        const KSTAudioTrackPtr audio = KSTAudioTrack::create(fields, 6);
        const auto decodedAudio = roundTrip(*audio);
        QVERIFY(decodedAudio);
        QCOMPARE(decodedAudio->container()->url(), remote->url());
        QCOMPARE(decodedAudio->streamIndex(), quint64(3));
        QCOMPARE(decodedAudio->codec(), QStringLiteral("ac3"));
        QCOMPARE(decodedAudio->bitRate(), quint64(448000));
        QCOMPARE(decodedAudio->languageCode(), QStringLiteral("de"));
        QCOMPARE(decodedAudio->isDefault(), true);
        QCOMPARE(decodedAudio->isDRMProtected(), false); // never archived
        QCOMPARE(decodedAudio->duration(), 12.5);
        QCOMPARE(decodedAudio->channelCount(), quint64(6));

        // A null container and a NaN duration must both survive decoding; NaN is tested with isnan
        // because it never compares equal to itself. The rotation is negative to show signed
        // values are kept.
        const KSTVideoTrackPtr video =
            KSTVideoTrack::create(KSTTrackFields{nullptr, 0, "h264", 0, {}, false, false, std::nan("")},
                                  KSTVideoTrackFields{"avc1", QSizeF(1920, 1080), -90, "yuv420p", "bt709", "4:3"});
        const auto decodedVideo = roundTrip(*video);
        QVERIFY(decodedVideo);
        QVERIFY(!decodedVideo->container());
        QVERIFY(std::isnan(decodedVideo->duration()));
        QCOMPARE(decodedVideo->codecTag(), QStringLiteral("avc1"));
        QCOMPARE(decodedVideo->dimensions(), QSizeF(1920, 1080));
        QCOMPARE(decodedVideo->rotation(), qint64(-90));
        QCOMPARE(decodedVideo->pixelFormat(), QStringLiteral("yuv420p"));
        QCOMPARE(decodedVideo->colorMatrix(), QStringLiteral("bt709"));
        QCOMPARE(decodedVideo->sampleAspectRatio(), QStringLiteral("4:3"));
        QCOMPARE(decodedVideo->streamIndex(), quint64(0));

        // Reuses the audio fields, so only the subtitle-specific dimensions and subtitle index
        // need checking.
        const KSTSubtitleTrackPtr subtitle = KSTSubtitleTrack::create(fields, QSizeF(720, 576), 2);
        const auto decodedSubtitle = roundTrip(*subtitle);
        QVERIFY(decodedSubtitle);
        QCOMPARE(decodedSubtitle->dimensions(), QSizeF(720, 576));
        QCOMPARE(decodedSubtitle->subtitleIndex(), quint64(2));

        const KSTChapter chapter(1.5, 60.25, "Intro");
        const auto decodedChapter = roundTrip(chapter);
        QVERIFY(decodedChapter);
        QCOMPARE(decodedChapter->startTime(), 1.5);
        QCOMPARE(decodedChapter->endTime(), 60.25);
        QCOMPARE(decodedChapter->title(), QStringLiteral("Intro"));
    }

    // A hand-made CBOR map names KSTVideoTrack, gives streamIndex and dimensions as text and
    // leaves every other key out. It is decoded as the KSTCoding base and downcast, so the
    // "$class" entry picks the concrete type. Decoding still yields a track with zero numbers,
    // empty strings, an empty size and no container; duration comes back 0.0 here, unlike the NaN
    // that round-trips when archived.
    void missingKeysDecodeAsZero()
    {
        QCborMap archive;
        archive.insert(QStringLiteral("$class"), QStringLiteral("KSTVideoTrack"));
        archive.insert(QStringLiteral("streamIndex"), QStringLiteral("not a number"));
        archive.insert(QStringLiteral("dimensions"), QStringLiteral("garbage"));
        const auto track = KSTUnarchiver::downcast<KSTVideoTrack>(
            KSTUnarchiver::unarchivedObject<KSTCoding>(QCborValue(archive).toCbor()));
        QVERIFY(track);
        QCOMPARE(track->streamIndex(), quint64(0));
        QCOMPARE(track->bitRate(), quint64(0));
        QVERIFY(track->codec().isEmpty());
        QCOMPARE(track->duration(), 0.0);
        QCOMPARE(track->dimensions(), QSizeF());
        QVERIFY(!track->container());
    }

    // description() starts with "<" and the class name followed by the address, quotes strings and
    // prints booleans as YES or NO. Duration appears only in the full form, with six decimals, as
    // in "duration = 2.000000".
    void descriptions()
    {
        KSTTrackFields fields;
        fields.codec = "aac";
        fields.languageCode = "en";
        const QString minimal = KSTAudioTrack::create(fields, 2)->description();
        QVERIFY2(minimal.startsWith("<KSTAudioTrack: 0x"), qPrintable(minimal));
        QVERIFY2(minimal.endsWith(", codec = \"aac\", languageCode = \"en\", default = NO>"), qPrintable(minimal));
        fields.streamIndex = 1;
        fields.bitRate = 128000;
        fields.duration = 2;
        const QString full = KSTAudioTrack::create(fields, 2)->description();
        QVERIFY2(
            full.endsWith(", streamIndex = 1, bitRate = 128000, codec = \"aac\", languageCode = \"en\", default = NO, "
                          "duration = 2.000000>"),
            qPrintable(full));
        // Chapters print their times in the same six-decimal format.
        QVERIFY(
            KSTChapter(0, 1, "A").description().endsWith("startTime = 0.000000, endTime = 1.000000, title = \"A\">"));
    }
};

// Runs with a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestTracks)
#include "tst_tracks.moc"
