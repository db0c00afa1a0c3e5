// The session's choices on model movies: subtitle modes, rendition names and flags, stale indexes, language codes.

#include "media/KSTMovie.h"
#include "streaming/KSTHLSPlaylist.h"
#include "streaming/KSTHLSServer.h"
#include "streaming/KSTPlaybackSession.h"
#include "util/KSTUserDefaults.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

KSTSubtitleTrackPtr subtitle(const KSTMoviePtr &movie, quint64 stream, const QString &codec, const QString &language)
{
    KSTTrackFields fields;
    fields.container = movie->urlReference();
    fields.streamIndex = stream;
    fields.codec = codec;
    fields.languageCode = language;
    return KSTSubtitleTrack::create(fields, QSizeF(), stream);
}

// A movie of a file that is never read: one video, one audio, and the given subtitle tracks.
KSTMoviePtr modelMovie(const QString &folder, const QList<QPair<QString, QString>> &subtitles)
{
    const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(folder + QStringLiteral("/absent.mkv")));
    movie->setDuration(30);
    KSTTrackFields video;
    video.container = movie->urlReference();
    video.streamIndex = 0;
    video.codec = QStringLiteral("h264");
    movie->setVideoTracks({KSTVideoTrack::create(video, KSTVideoTrackFields{})});
    KSTTrackFields audio = video;
    audio.streamIndex = 1;
    audio.codec = QStringLiteral("aac");
    movie->setAudioTracks({KSTAudioTrack::create(audio, 2)});
    KSTSubtitleTrackList tracks;
    for (const auto &[codec, language] : subtitles)
        tracks << subtitle(movie, quint64(2 + tracks.size()), codec, language);
    movie->setSubtitleTracks(tracks);
    return movie;
}

} // namespace

class TestSessionModes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void automaticModeNamesTextTracks();
    void forcedModeOffersEveryReceiverLanguage();
    void burnedInModeOffersNoRenditions_data();
    void burnedInModeOffersNoRenditions();
    void staleIndexesFallBack();
    void languageCodes_data();
    void languageCodes();

private:
    std::unique_ptr<KSTPlaybackSession> makeSession(const KSTMoviePtr &movie);

    QTemporaryDir m_folder;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    KSTHLSServer m_unusedServer; // the data-source questions name a server; these tests ask directly
};

void TestSessionModes::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_defaults = std::make_unique<KSTUserDefaults>(m_folder.filePath(QStringLiteral("settings.ini")));
}

std::unique_ptr<KSTPlaybackSession> TestSessionModes::makeSession(const KSTMoviePtr &movie)
{
    KSTError error;
    auto session = KSTPlaybackSession::initWithMovie(movie, &error, {QHostAddress::LocalHost, 0}, m_defaults.get());
    if (!session)
        qWarning("no session: %s", qPrintable(error.localizedDescription()));
    return session;
}

void TestSessionModes::automaticModeNamesTextTracks()
{
    const KSTMoviePtr movie = modelMovie(
        m_folder.path(), {{"subrip", "en"}, {"subrip", "de"}, {"pgssub", "en"}, {"subrip", "en"}, {"subrip", "en"}});
    // A file the user added is never offered automatically.
    movie->setUserAddedSubtitleTracks({movie->subtitleTracks().at(4)});
    const auto session = makeSession(movie);
    QVERIFY(session);
    QCOMPARE(session->subtitleMode(), KSTPlaybackSession::SubtitleMode::Automatic);
    QCOMPARE(session->numberOfSubtitleStreamsOfHLSServer(m_unusedServer), 3u);
    const QStringList expected = {"English", "Deutsch", "English Alternative"};
    for (quint64 i = 0; i < 3; ++i) {
        QCOMPARE(session->nameOfSubtitleStreamAtIndex(m_unusedServer, i), expected.at(int(i)));
        QCOMPARE(session->optionsOfSubtitleStreamAtIndex(m_unusedServer, i), QStringList{KSTHLSOptionAutoselect});
    }
    QCOMPARE(session->numberOfAudioStreamsOfHLSServer(m_unusedServer), 1u);
    QCOMPARE(session->nameOfAudioStreamAtIndex(m_unusedServer, 0), QStringLiteral("Original Audio"));
    QCOMPARE(session->isConnectivityConfirmed(), false);
    QCOMPARE(session->streamIndicesOfHLSServer(m_unusedServer), (std::set<quint64>{0, 1}));
    QCOMPARE(session->isConnectivityConfirmed(), true);
    QCOMPARE(session->codecsOfStreamAtIndex(m_unusedServer, 0), QStringLiteral("mp4a.69,avc1.640028"));
    session->setMasqueradeMP3asAAC(true);
    QCOMPARE(session->codecsOfStreamAtIndex(m_unusedServer, 0), QStringLiteral("mp4a.40.2,avc1.640028"));
}

void TestSessionModes::forcedModeOffersEveryReceiverLanguage()
{
    const KSTMoviePtr movie = modelMovie(m_folder.path(), {{"subrip", "en"}});
    movie->setSelectedSubtitleTrackIndex(0);
    const auto session = makeSession(movie);
    QVERIFY(session);
    QCOMPARE(session->subtitleMode(), KSTPlaybackSession::SubtitleMode::Forced);
    QCOMPARE(session->subtitleTrack(), movie->subtitleTracks().first());
    QCOMPARE(session->numberOfAudioStreamsOfHLSServer(m_unusedServer), 35u);
    QCOMPARE(session->numberOfSubtitleStreamsOfHLSServer(m_unusedServer), 35u);
    QSet<QString> audioNames, subtitleNames;
    int audioDefaults = 0, subtitleDefaults = 0;
    for (quint64 i = 0; i < 35; ++i) {
        audioNames << session->nameOfAudioStreamAtIndex(m_unusedServer, i);
        subtitleNames << session->nameOfSubtitleStreamAtIndex(m_unusedServer, i);
        audioDefaults += session->optionsOfAudioStreamAtIndex(m_unusedServer, i).contains(KSTHLSOptionDefault);
        subtitleDefaults += session->optionsOfSubtitleStreamAtIndex(m_unusedServer, i).contains(KSTHLSOptionDefault);
        QVERIFY(session->optionsOfAudioStreamAtIndex(m_unusedServer, i).contains(KSTHLSOptionAutoselect));
    }
    QCOMPARE(audioNames.size(), 35);
    QCOMPARE(subtitleNames.size(), 35);
    QCOMPARE(audioDefaults, 1);
    QCOMPARE(subtitleDefaults, 1);
    QVERIFY(session->optionsOfAudioStreamAtIndex(m_unusedServer, 34).contains(KSTHLSOptionDefault));
    QCOMPARE(session->nameOfSubtitleStreamAtIndex(m_unusedServer, 34), QStringLiteral("Undefined"));
    QCOMPARE(session->languageCodeOfSubtitleStreamAtIndex(m_unusedServer, 34), std::nullopt);
    QCOMPARE(session->languageCodeOfAudioStreamAtIndex(m_unusedServer, 34), std::nullopt);
    QVERIFY(session->optionsOfSubtitleStreamAtIndex(m_unusedServer, 0).contains(KSTHLSOptionForced));
}

void TestSessionModes::burnedInModeOffersNoRenditions_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("burnInSetting");
    QTest::newRow("bitmap") << "pgssub" << false;
    QTest::newRow("styled text") << "ass" << false;
    QTest::newRow("text, setting on") << "subrip" << true;
}

void TestSessionModes::burnedInModeOffersNoRenditions()
{
    QFETCH(QString, codec);
    QFETCH(bool, burnInSetting);
    m_defaults->setValue(QStringLiteral("KSTTranscodeBurnInTextSubtitles"), burnInSetting);
    const KSTMoviePtr movie = modelMovie(m_folder.path(), {{codec, "en"}});
    movie->setSelectedSubtitleTrackIndex(0);
    const auto session = makeSession(movie);
    m_defaults->remove(QStringLiteral("KSTTranscodeBurnInTextSubtitles"));
    QVERIFY(session);
    QCOMPARE(session->subtitleMode(), KSTPlaybackSession::SubtitleMode::BurnedIn);
    QCOMPARE(session->numberOfSubtitleStreamsOfHLSServer(m_unusedServer), 0u);
    QCOMPARE(session->numberOfAudioStreamsOfHLSServer(m_unusedServer), 1u);
}

void TestSessionModes::staleIndexesFallBack()
{
    const KSTMoviePtr movie = modelMovie(m_folder.path(), {{"subrip", "en"}, {"subrip", "de"}});
    movie->setSelectedAudioTrackIndex(5);
    movie->setSelectedVideoTrackIndex(3);
    movie->setSelectedSubtitleTrackIndex(9);
    const auto session = makeSession(movie);
    QVERIFY(session);
    QCOMPARE(session->audioTrack(), movie->audioTracks().first());
    QCOMPARE(session->videoTrack(), movie->videoTracks().first());
    QCOMPARE(session->subtitleMode(), KSTPlaybackSession::SubtitleMode::Off);
    QCOMPARE(session->numberOfSubtitleStreamsOfHLSServer(m_unusedServer), 0u);
}

void TestSessionModes::languageCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("served");
    QTest::newRow("plain") << "fr"
                           << "fr";
    QTest::newRow("region") << "pt-BR"
                            << "pt-BR";
    QTest::newRow("attribute injection") << "en\",URI=\"x"
                                         << "und";
    QTest::newRow("line break") << "en\nX"
                                << "und";
    QTest::newRow("unknown language") << "qqq"
                                      << "und";
    QTest::newRow("region twice") << "en-US-US"
                                  << "und";
    QTest::newRow("singleton without its subtag") << "en-a"
                                                  << "und";
    QTest::newRow("empty") << ""
                           << "und";
}

void TestSessionModes::languageCodes()
{
    QFETCH(QString, code);
    QFETCH(QString, served);
    const KSTMoviePtr movie = modelMovie(m_folder.path(), {{"subrip", code}});
    const auto session = makeSession(movie);
    QVERIFY(session);
    QCOMPARE(session->languageCodeOfSubtitleStreamAtIndex(m_unusedServer, 0), std::optional<QString>(served));
    QVERIFY(!session->nameOfSubtitleStreamAtIndex(m_unusedServer, 0).contains(u'\n'));
}

QTEST_GUILESS_MAIN(TestSessionModes)
#include "tst_session_modes.moc"
