// The text-track descriptions a cast receiver gets for a movie's subtitle tracks.

#include <QJsonObject>
#include <QTest>

#include "cast/KSTMovieCastTracks.h"
#include "media/KSTMovie.h"

namespace {

// Builds a subtitle track with only codec, language code and stream index set. The index goes in
// twice: as the stream index and as the last argument of create, after an empty size.
KSTSubtitleTrackPtr track(const QString &codec, const QString &language, quint64 index)
{
    KSTTrackFields fields;
    fields.codec = codec;
    fields.languageCode = language;
    fields.streamIndex = index;
    return KSTSubtitleTrack::create(fields, {}, index);
}

} // namespace

class MovieCastTracksTest : public QObject
{
    Q_OBJECT

    const QString m_base = QStringLiteral("http://%1:%2/").arg("192.168.1.20").arg(50123);

    // Each test gets a fresh movie with three subtitle tracks. Index 0 is a PGS bitmap track in
    // English, 1 is subrip with no language, and 2 is subrip in German.
    KSTMoviePtr movie()
    {
        const KSTMoviePtr made = KSTMovie::create(QUrl(QStringLiteral("http://127.0.0.1:9/film.mkv")));
        made->setSubtitleTracks(
            {track("hdmv_pgs_subtitle", "en", 0), track("subrip", "", 1), track("subrip", "de", 2)});
        return made;
    }

private slots:
    // The identifier equals the track index. The content ID is the base URL followed by
    // "subtitles/" and the index. The language name is spelled out from the code, so "de" becomes
    // German.
    void textTrack()
    {
        const std::optional<HYMediaTrack> description =
            KSTMovieCastTracks::hy_subtitleTrackForIndex(*movie(), 2, m_base);
        QVERIFY(description);
        QCOMPARE(description->identifier(), 2);
        QCOMPARE(description->contentID(), QStringLiteral("http://192.168.1.20:50123/subtitles/2"));
        QCOMPARE(description->contentType(), QStringLiteral("text/vtt"));
        QCOMPARE(description->type(), 0);
        QCOMPARE(description->subtype(), 0);
        QCOMPARE(description->name(), QStringLiteral("German"));
        QCOMPARE(description->languageCode(), QStringLiteral("de"));
    }

    // With no language, the JSON form leaves out the name and language keys altogether instead of
    // writing them empty. The content ID is still present.
    void trackWithoutLanguageHasNoNameOrLanguage()
    {
        const std::optional<HYMediaTrack> description =
            KSTMovieCastTracks::hy_subtitleTrackForIndex(*movie(), 1, m_base);
        QVERIFY(description);
        const QJsonObject json = description->dictionaryRepresentation();
        QVERIFY(!json.contains("name") && !json.contains("language"));
        QCOMPARE(json.value("trackContentId").toString(), QStringLiteral("http://192.168.1.20:50123/subtitles/1"));
    }

    // Each row is an index that must give no description: the bitmap track, one past the last
    // track, a negative index, and the two special automatic and off constants.
    void noDescription_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::newRow("bitmap track") << qint64(0);
        QTest::newRow("past the end") << qint64(3);
        QTest::newRow("negative") << qint64(-1);
        QTest::newRow("automatic") << qint64(KSTMovieTrackIndexAutomatic);
        QTest::newRow("off") << qint64(KSTMovieSubtitleTrackIndexOff);
    }

    void noDescription()
    {
        QFETCH(qint64, index);
        QVERIFY(!KSTMovieCastTracks::hy_subtitleTrackForIndex(*movie(), index, m_base));
    }

    // The full list keeps all three tracks, including the bitmap one that hy_subtitleTrackForIndex
    // refuses. A base with no trailing slash still gets one before "subtitles/", while the base
    // ending in a slash above gets no doubled slash.
    void everyTrackListed()
    {
        const QList<HYMediaTrack> all =
            KSTMovieCastTracks::hy_mediaSubtitleTracksForBaseURLString(*movie(), QStringLiteral("http://h:1"));
        QCOMPARE(all.size(), 3);
        QCOMPARE(all.at(0).contentID(), QStringLiteral("http://h:1/subtitles/0"));
        QCOMPARE(all.at(0).name(), QStringLiteral("English"));
    }
};

QTEST_MAIN(MovieCastTracksTest)
#include "tst_movie_cast_tracks.moc"
