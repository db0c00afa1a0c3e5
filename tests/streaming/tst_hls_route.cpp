/*
 * Checks how KSTHLSRoute::forTarget turns a raw request target into a kind and up to two numbers.
 * A table of accepted and refused targets drives one test. The other builds paths with the route's
 * own path builders and checks that forTarget parses each one back to the same kind and numbers.
 */
#include "streaming/KSTHLSRoute.h"

#include <QTest>

using Kind = KSTHLSRoute::Kind;
// This registration lets Kind be a QTest column type and lets QFETCH read it.
Q_DECLARE_METATYPE(Kind)

class HLSRouteTest : public QObject
{
    Q_OBJECT

private slots:
    void routesTarget_data();
    void routesTarget();
    void pathsThePlaylistsNameRouteBack();
};

void HLSRouteTest::routesTarget_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<quint64>("first");
    QTest::addColumn<quint64>("second");

    // first and second default to 0, so rows for kinds with fewer numbers, and every refused row,
    // expect zeros in the missing places.
    const auto row = [](const QByteArray &target, Kind kind, quint64 first = 0, quint64 second = 0) {
        // Row names are cut to 60 bytes because the last target is over 8 KB long.
        QTest::newRow(target.left(60).constData()) << target << kind << first << second;
    };
    row("/", Kind::MasterPlaylist);
    row("/stream/0.m3u8", Kind::StreamPlaylist, 0);
    row("/stream/12.m3u8", Kind::StreamPlaylist, 12);
    row("/subtitles/3.m3u8", Kind::SubtitlePlaylist, 3);
    row("/iframes.m3u8", Kind::IFramePlaylist);
    row("/iframesXm3u8", Kind::IFramePlaylist);
    row("/stream/1/7.ts", Kind::TSSegment, 1, 7);
    row("/stream/007/0008.ts", Kind::TSSegment, 7, 8);
    row("/subtitles/2/5.vtt", Kind::WebVTTSegment, 2, 5);
    row("/iframes/9.ts", Kind::IFrameSegment, 9);
    row("/iframes/1000000.ts", Kind::IFrameSegment, 1000000);
    row("/subtitles/3", Kind::SubtitleTrack, 3);
    row("/subtitles/3/", Kind::SubtitleTrack, 3);
    // The largest quint64, 18446744073709551615, is still accepted; the 18446744073709551616 row
    // below is one more, and it is refused instead of wrapping to 0.
    row("/stream/18446744073709551615/0.ts", Kind::TSSegment, 18446744073709551615ULL, 0);

    row("", Kind::None);
    row("//", Kind::None);
    row("/stream/0.m3u8?x=1", Kind::None);
    row("/?x=1", Kind::None);
    row("/stream/5/3/ts", Kind::None);
    row("/stream/7/m3u8", Kind::None);
    row("/stream/.m3u8", Kind::None);
    row("/stream/-1.m3u8", Kind::None);
    row("/stream/+1.m3u8", Kind::None);
    row("/stream/1.m3u8/", Kind::None);
    row("/stream/99999999999999999999/0.ts", Kind::None);
    row("/stream/18446744073709551616/0.ts", Kind::None);
    row("/stream/\xd9\xa3.m3u8", Kind::None);     // ARABIC-INDIC DIGIT THREE in UTF-8
    row("/stream/\xef\xbc\x91.m3u8", Kind::None); // FULLWIDTH DIGIT ONE
    row("/stream/1\xb2.m3u8", Kind::None);        // SUPERSCRIPT TWO in Latin-1
    row("/subtitles/3//", Kind::None);
    row("/subtitles/", Kind::None);
    row("/iframes/x.ts", Kind::None);
    row("/STREAM/0.m3u8", Kind::None);
    row("/stream/0.m3u8\n", Kind::None);
    row("/../stream/0.m3u8", Kind::None);
    row("http://host/stream/0.m3u8", Kind::None);
    // 8192 digits overflow quint64, so the target is refused.
    row("/stream/0/" + QByteArray(8192, '1') + ".ts", Kind::None);
}

void HLSRouteTest::routesTarget()
{
    QFETCH(QByteArray, target);
    QFETCH(Kind, kind);
    const KSTHLSRoute route = KSTHLSRoute::forTarget(target);
    QCOMPARE(route.kind, kind);
    // QTEST compares against the current row's column of that name.
    QTEST(route.first, "first");
    QTEST(route.second, "second");
}

void HLSRouteTest::pathsThePlaylistsNameRouteBack()
{
    // The expected numbers pin which index each codec gets in the paths: AAC routes back as stream
    // 3 and AC3 as stream 1.
    const struct
    {
        QString path;
        Kind kind;
        quint64 first, second;
    } cases[] = {
        {KSTHLSRoute::streamPlaylistPath(KSTTranscoderAudioCodec::AAC), Kind::StreamPlaylist, 3, 0},
        {KSTHLSRoute::subtitlePlaylistPath(4), Kind::SubtitlePlaylist, 4, 0},
        {KSTHLSRoute::TSSegmentPath(KSTTranscoderAudioCodec::AC3, 123456), Kind::TSSegment, 1, 123456},
        {KSTHLSRoute::webVTTSegmentPath(2, 9), Kind::WebVTTSegment, 2, 9},
        {KSTHLSRoute::IFrameSegmentPath(999999), Kind::IFrameSegment, 999999, 0},
        {QString::fromLatin1(KSTHLSIFramePlaylistPath), Kind::IFramePlaylist, 0, 0},
    };
    for (const auto &c : cases) {
        // The built QString is sent as Latin-1 bytes, the form in which forTarget receives request
        // targets.
        const KSTHLSRoute route = KSTHLSRoute::forTarget(c.path.toLatin1());
        QCOMPARE(route.kind, c.kind);
        QCOMPARE(route.first, c.first);
        QCOMPARE(route.second, c.second);
    }
}

QTEST_GUILESS_MAIN(HLSRouteTest)
#include "tst_hls_route.moc"
