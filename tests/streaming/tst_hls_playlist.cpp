/*
 * Tests for KSTHLSPlaylist, which collects either master entries (audio and subtitle renditions,
 * variant streams and i-frame streams) or media segments and renders them as M3U text. Each
 * data-driven case fills a fresh playlist through a Builder callback and compares M3UString with
 * golden text, and M3U8Data with its UTF-8 bytes. Further cases check that numbers are written the
 * same under a decimal-comma locale, and that broken invariants raise
 * KSTInternalInconsistencyException. Others check that quoted values lose characters that could
 * close the quote or the line, and that invalid language codes become "und".
 */
#include "streaming/KSTHLSPlaylist.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"

#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdio>
#include <functional>

using Builder = std::function<void(KSTHLSPlaylist &)>;
// Registers Builder as a metatype so a lambda can be stored in a QTest column.
Q_DECLARE_METATYPE(Builder)

class HLSPlaylistTest : public QObject
{
    Q_OBJECT

private slots:
    void rendersGoldenText_data();
    void rendersGoldenText();
    void numbersIgnoreTheProcessLocale();
    void brokenInvariantsRaise_data();
    void brokenInvariantsRaise();
    void quotedValuesCannotInjectAttributes();
    void languageCodes_data();
    void languageCodes();
};

void HLSPlaylistTest::rendersGoldenText_data()
{
    QTest::addColumn<Builder>("build");
    QTest::addColumn<QString>("text");

    // With a version set, EXTINF durations get fifteen decimals. Header tags come in a fixed order
    // (version, target duration, VOD type, cache, media sequence 0), followed by the segments and
    // ENDLIST.
    QTest::newRow("media playlist, version 3")
        << Builder([](KSTHLSPlaylist &p) {
               p.setVersion(3);
               p.setTargetDuration(5);
               p.addSegment("/stream/0/0.ts", 5);
               p.addSegment("/stream/0/1.ts", 5);
           })
        << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:5\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-ALLOW-CACHE:YES\n"
           "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:5.000000000000000,\n/stream/0/0.ts\n#EXTINF:5.000000000000000,\n"
           "/stream/0/1.ts\n#EXT-X-ENDLIST\n";

    // Without a version, durations are whole seconds rounded half away from zero: 2.5 becomes 3
    // and 2.49 becomes 2.
    QTest::newRow("no version: whole seconds, halves away from zero")
        << Builder([](KSTHLSPlaylist &p) {
               p.setTargetDuration(5);
               p.addSegment("a.ts", 5);
               p.addSegment("b.ts", 2.5);
               p.addSegment("c.ts", 2.49);
           })
        << "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-ALLOW-CACHE:YES\n"
           "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:5,\na.ts\n#EXTINF:3,\nb.ts\n#EXTINF:2,\nc.ts\n#EXT-X-ENDLIST\n";

    // Any duration above zero and below 1.5 is written as 1, including 0.001 and 0.49, which plain
    // rounding would make 0; only exactly 0 stays 0.
    QTest::newRow("no version: an entry that lasts is never 0 s")
        << Builder([](KSTHLSPlaylist &p) {
               p.setTargetDuration(5);
               p.addSegment("a.ts", 0.49);
               p.addSegment("b.ts", 0.001);
               p.addSegment("c.ts", 0.5);
               p.addSegment("d.ts", 1.49);
               p.addSegment("e.ts", 0);
           })
        << "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-ALLOW-CACHE:YES\n"
           "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXTINF:1,\nc.ts\n#EXTINF:1,\nd.ts\n"
           "#EXTINF:0,\ne.ts\n#EXT-X-ENDLIST\n";

    // I-FRAMES-ONLY follows the target duration. KSTHLSByteRange{564, 57344} is written 57344@564,
    // with the length before the @ and the offset after, so the struct's first field is the
    // offset.
    QTest::newRow("i-frames only with byte ranges, cache not allowed")
        << Builder([](KSTHLSPlaylist &p) {
               p.setVersion(4);
               p.setIFramesOnly(true);
               p.setCacheAllowed(false);
               p.setTargetDuration(3);
               p.addSegment("/iframes/0.ts", 3, KSTHLSByteRange{564, 57344});
           })
        << "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:3\n#EXT-X-I-FRAMES-ONLY\n#EXT-X-PLAYLIST-TYPE:VOD\n"
           "#EXT-X-ALLOW-CACHE:NO\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:3.000000000000000,\n#EXT-X-BYTERANGE:57344@564\n"
           "/iframes/0.ts\n#EXT-X-ENDLIST\n";

    // A master playlist gets no VOD, cache or ENDLIST tags. DEFAULT, AUTOSELECT and FORCED appear
    // in that fixed order whatever order the options are given in, while other option strings are
    // joined into CHARACTERISTICS. A rendition without a URI gets no URI attribute, and a QSize is
    // written unquoted as 1280x720.
    QTest::newRow("master: renditions, streams with attributes, i-frame stream")
        << Builder([](KSTHLSPlaylist &p) {
               p.addAudio(std::nullopt, "audio", QString("und"), "Original Audio",
                          {KSTHLSOptionDefault, KSTHLSOptionAutoselect});
               p.addSubtitles(QString("/subtitles/0.m3u8"), "subs", QString("en"), "English",
                              {KSTHLSOptionForced, "public.accessibility", KSTHLSOptionDefault, "x.other"});
               p.addStream("/stream/0.m3u8", 1, 20000000, "mp4a.69,avc1.640028",
                           {{"AUDIO", "audio"}, {"SUBTITLES", "subs"}, {"RESOLUTION", QSize(1280, 720)}});
               // An i-frame stream writes its URI as its last quoted attribute instead of on a
               // line of its own.
               p.addIFrameStream("/iframes.m3u8", 1, 20000000, "avc1.640028");
           })
        << "#EXTM3U\n"
           "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",LANGUAGE=\"und\",NAME=\"Original "
           "Audio\",DEFAULT=YES,AUTOSELECT=YES\n"
           "#EXT-X-MEDIA:TYPE=SUBTITLES,URI=\"/subtitles/0.m3u8\",GROUP-ID=\"subs\",LANGUAGE=\"en\",NAME=\"English\","
           "DEFAULT=YES,FORCED=YES,CHARACTERISTICS=\"public.accessibility,x.other\"\n"
           "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=20000000,CODECS=\"mp4a.69,avc1.640028\",AUDIO=\"audio\","
           "SUBTITLES=\"subs\",RESOLUTION=1280x720\n/stream/0.m3u8\n"
           "#EXT-X-I-FRAME-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=20000000,CODECS=\"avc1.640028\",URI=\"/iframes.m3u8\"\n";

    // Even an empty playlist ends with ENDLIST, and a version set without any segments is still
    // written.
    QTest::newRow("empty writer") << Builder([](KSTHLSPlaylist &) {}) << "#EXTM3U\n#EXT-X-ENDLIST\n";
    QTest::newRow("empty media playlist keeps its version")
        << Builder([](KSTHLSPlaylist &p) { p.setVersion(3); }) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-ENDLIST\n";
}

void HLSPlaylistTest::rendersGoldenText()
{
    QFETCH(Builder, build);
    QFETCH(QString, text);
    KSTHLSPlaylist playlist;
    build(playlist);
    QCOMPARE(playlist.M3UString(), text);
    // M3U8Data must be exactly the UTF-8 encoding of the same text.
    QCOMPARE(playlist.M3U8Data(), text.toUtf8());
}

void HLSPlaylistTest::numbersIgnoreTheProcessLocale()
{
    // Under a decimal-comma locale printf-style formatting writes "4,999…"; the playlist must not change.
    // The locale is compiled into a temporary folder: the system may have none but C.
    QTemporaryDir locales;
    QProcess localedef;
    // Compiles a German locale into the temporary folder; the test is skipped if localedef is
    // missing or fails.
    localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales.filePath("de_DE.UTF-8")});
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        QSKIP("localedef cannot make de_DE.UTF-8 here");
    // LOCPATH makes glibc's setlocale look for locales in the temporary folder.
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    // The name is copied because the string setlocale returns may be overwritten by the next
    // setlocale call.
    const QByteArray previous = std::setlocale(LC_ALL, nullptr);
    QVERIFY(std::setlocale(LC_ALL, "de_DE.UTF-8"));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Shows that the C library now really writes decimal commas, so the later comparisons prove
    // something.
    QCOMPARE(QByteArray(probe), "1,5"); // the trap is armed
    const QLocale previousDefault;
    // Qt's default locale is switched too, so Qt-side number formatting also faces German
    // separators.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    KSTHLSPlaylist master;
    // The program ID must get no group separators, and the fractional width 1920.4 is expected as
    // 1920.
    master.addStream("/s.m3u8", 1234567, 20000000, "c", {{"RESOLUTION", QSizeF(1920.4, 1080)}});
    const QString media = [&] {
        KSTHLSPlaylist p;
        p.setVersion(3);
        p.setTargetDuration(5000);
        // 5 − 1e-15 stays below the target of 5 and is expected as 4.999999999999999, with no
        // rounding up to 5.
        p.addSegment("s.ts", 5 - 1e-15);
        // Under German rules 1234.5 could gain a grouping separator and a decimal comma; the
        // expected text has neither.
        p.addSegment("t.ts", 1234.5);
        return p.M3UString();
    }();
    const QString masterText = master.M3UString();
    // Both locales are restored before any QCOMPARE, because a failing comparison returns from the
    // test and would leave them changed.
    QLocale::setDefault(previousDefault);
    std::setlocale(LC_ALL, previous.constData());
    qunsetenv("LOCPATH");

    QCOMPARE(media,
             "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:5000\n#EXT-X-PLAYLIST-TYPE:VOD\n"
             "#EXT-X-ALLOW-CACHE:YES\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:4.999999999999999,\ns.ts\n"
             "#EXTINF:1234.500000000000000,\nt.ts\n#EXT-X-ENDLIST\n");
    QCOMPARE(masterText,
             "#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1234567,BANDWIDTH=20000000,CODECS=\"c\","
             "RESOLUTION=1920x1080\n/s.m3u8\n");
}

void HLSPlaylistTest::brokenInvariantsRaise_data()
{
    QTest::addColumn<Builder>("build");
    QTest::addColumn<QString>("message");
    QTest::newRow("streams and segments") << Builder([](KSTHLSPlaylist &p) {
        p.setTargetDuration(5);
        p.addSegment("a.ts", 5);
        p.addStream("/s.m3u8", 1, 1, "c");
    }) << "Playlist should contain streams or segments, but not both";
    // Segments with no target duration set.
    QTest::newRow("no target duration") << Builder([](KSTHLSPlaylist &p) { p.addSegment("a.ts", 5); })
                                        << "[KSTPlaylist targetDuration] MUST be set";
    QTest::newRow("segment longer than target") << Builder([](KSTHLSPlaylist &p) {
        p.setTargetDuration(5);
        // 5.5 is longer than the target of 5.
        p.addSegment("a.ts", 5.5);
    }) << "Every segment duration MUST <= targetDuration";
    QTest::newRow("resolution not a size") << Builder([](KSTHLSPlaylist &p) {
        p.addStream("/s.m3u8", 1, 1, "c", {{"RESOLUTION", "big"}});
    }) << "RESOLUTION value should be a size";
}

void HLSPlaylistTest::brokenInvariantsRaise()
{
    QFETCH(Builder, build);
    QFETCH(QString, message);
    KSTHLSPlaylist playlist;
    build(playlist);
    // These invariants are checked when rendering, not when the entries are added.
    try {
        playlist.M3UString();
        QFAIL("no exception");
    } catch (const KSTInternalInconsistencyException &exception) {
        QCOMPARE(QString::fromUtf8(exception.what()), message);
    }
    // These two adds, with an empty group ID or an empty name, throw at once, before any
    // rendering.
    QVERIFY_THROWS_EXCEPTION(KSTInternalInconsistencyException,
                             playlist.addAudio(std::nullopt, QString(), std::nullopt, "n", {}));
    QVERIFY_THROWS_EXCEPTION(KSTInternalInconsistencyException,
                             playlist.addSubtitles(std::nullopt, "g", std::nullopt, QString(), {}));
}

void HLSPlaylistTest::quotedValuesCannotInjectAttributes()
{
    KSTHLSPlaylist playlist;
    // Quotes, CR and LF are stripped from quoted values: "su\"bs" becomes "subs", and the name
    // keeps "#EXT-X-ENDLIST" inside its quotes on the same line. No language means no LANGUAGE
    // attribute.
    playlist.addSubtitles(QString("/subtitles/0.m3u8"), "su\"bs", std::nullopt, "Eng\"lish\r\n#EXT-X-ENDLIST", {});
    // Codecs and stream attributes are stripped the same way: "c\"x" becomes "cx" and "a\nb"
    // becomes "ab".
    playlist.addStream("/s.m3u8", 1, 1, "c\"x", {{"AUDIO", "a\nb"}});
    QCOMPARE(playlist.M3UString(),
             "#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,URI=\"/subtitles/0.m3u8\",GROUP-ID=\"subs\","
             "NAME=\"English#EXT-X-ENDLIST\"\n"
             "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=1,CODECS=\"cx\",AUDIO=\"ab\"\n/s.m3u8\n");
}

void HLSPlaylistTest::languageCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("written");
    // Well-formed codes with two or three letters, an optional script subtag or an optional region
    // are written unchanged.
    QTest::newRow("two letters") << "en"
                                 << "en";
    QTest::newRow("three letters") << "ger"
                                   << "ger";
    QTest::newRow("script subtag") << "zh-Hant"
                                   << "zh-Hant";
    QTest::newRow("region") << "en-GB"
                            << "en-GB";
    // Anything else becomes "und": quotes, line breaks, empty or one-letter codes, a trailing
    // dash, an underscore, non-ASCII letters or a nine-letter subtag.
    QTest::newRow("injection") << "en\",URI=\"x"
                               << "und";
    QTest::newRow("line break") << "en\n#EXT"
                                << "und";
    QTest::newRow("empty") << ""
                           << "und";
    QTest::newRow("one letter") << "e"
                                << "und";
    QTest::newRow("trailing dash") << "en-"
                                   << "und";
    QTest::newRow("underscore") << "en_US"
                                << "und";
    QTest::newRow("non-ASCII letters") << "dé"
                                       << "und";
    QTest::newRow("long subtag") << "en-abcdefghi"
                                 << "und";
}

void HLSPlaylistTest::languageCodes()
{
    QFETCH(QString, code);
    QFETCH(QString, written);
    KSTHLSPlaylist playlist;
    // With no URI given, the expected line holds only TYPE, GROUP-ID, the quoted LANGUAGE and
    // NAME.
    playlist.addAudio(std::nullopt, "audio", code, "Name", {});
    QCOMPARE(playlist.M3UString(),
             "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",LANGUAGE=\"" + written
                 + "\",NAME=\"Name\"\n"
                   "#EXT-X-ENDLIST\n");
}

QTEST_GUILESS_MAIN(HLSPlaylistTest)
#include "tst_hls_playlist.moc"
