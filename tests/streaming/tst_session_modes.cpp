// The session's choices on model movies: subtitle modes, rendition names and flags, stale indexes, language codes,
// and the settings each session was made with.

#include "media/KSTMovie.h"
#include "streaming/KSTHLSPlaylist.h"
#include "streaming/KSTPlaybackSession.h"
#include "util/KSTUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds one subtitle track that belongs to the movie's container. The same stream number fills
// both the fields' streamIndex and the last argument of create.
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
    // The URL points at absent.mkv inside the given folder. The session under test is fed only the
    // tracks and the 30 s duration set here.
    const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(folder + QStringLiteral("/absent.mkv")));
    movie->setDuration(30);
    KSTTrackFields video;
    video.container = movie->urlReference();
    video.streamIndex = 0;
    video.codec = QStringLiteral("h264");
    movie->setVideoTracks({KSTVideoTrack::create(video, KSTVideoTrackFields{})});
    // Starts from a copy of the video fields, so the audio track shares the movie's container
    // reference, and then overrides only the stream index and codec.
    KSTTrackFields audio = video;
    audio.streamIndex = 1;
    audio.codec = QStringLiteral("aac");
    movie->setAudioTracks({KSTAudioTrack::create(audio, 2)});
    KSTSubtitleTrackList tracks;
    // Subtitle stream numbers follow video 0 and audio 1. For example, the third subtitle gets 2 +
    // 2 = 4, because two tracks are already in the list.
    for (const auto &[codec, language] : subtitles)
        tracks << subtitle(movie, quint64(2 + tracks.size()), codec, language);
    movie->setSubtitleTracks(tracks);
    return movie;
}

} // namespace

// Builds sessions on model movies and checks the subtitle mode, audio and subtitle renditions,
// variants and encoder arguments that each session derives.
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
    void sessionsUseTheirOwnSettings();

private:
    // Reads m_defaults, so initTestCase must have run. Returns null, after logging the error's
    // description, when the session cannot be made.
    std::unique_ptr<KSTPlaybackSession> makeSession(const KSTMoviePtr &movie);

    QTemporaryDir m_folder;
    // Shared by every test through makeSession; tests that change a key remove it again so later
    // tests see the registered defaults.
    std::unique_ptr<KSTUserDefaults> m_defaults;
};

void TestSessionModes::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // The settings file lives in the temporary folder, so the tests never read or write the user's
    // own settings.
    m_defaults = std::make_unique<KSTUserDefaults>(m_folder.filePath(QStringLiteral("settings.ini")));
    // The shipped defaults hold every value a session reads; the encoder starts as soon as a session exists.
    m_defaults->registerDefaults({{QStringLiteral("KSTTranscodeWithHDSettingsPixelThreshold"), 2073600}});
}

std::unique_ptr<KSTPlaybackSession> TestSessionModes::makeSession(const KSTMoviePtr &movie)
{
    KSTError error;
    auto session = KSTPlaybackSession::initWithMovie(movie, KSTPlaybackSessionSettings::fromUserDefaults(*m_defaults),
                                                     &error, {QHostAddress::LocalHost, 0});
    if (!session)
        qWarning("no session: %s", qPrintable(error.localizedDescription()));
    return session;
}

void TestSessionModes::automaticModeNamesTextTracks()
{
    // Tracks: 0 en text, 1 de text, 2 en bitmap, 3 en text, 4 en text added by the user. Track 2
    // is bitmap and track 4 is user-added, so neither appears. That leaves "English", "Deutsch",
    // and track 3 as "English Alternative" because English is already taken.
    const KSTMoviePtr movie = modelMovie(
        m_folder.path(), {{"subrip", "en"}, {"subrip", "de"}, {"pgssub", "en"}, {"subrip", "en"}, {"subrip", "en"}});
    // A file the user added is never offered automatically.
    movie->setUserAddedSubtitleTracks({movie->subtitleTracks().at(4)});
    const auto session = makeSession(movie);
    QVERIFY(session);
    QCOMPARE(session->subtitleMode(), KSTPlaybackSession::SubtitleMode::Automatic);
    QCOMPARE(session->isConnectivityConfirmed(), false);
    const KSTHLSPresentation presentation = session->presentation();
    QCOMPARE(session->isConnectivityConfirmed(), true);
    QCOMPARE(presentation.subtitles.size(), 3u);
    const QStringList expected = {"English", "Deutsch", "English Alternative"};
    for (quint64 i = 0; i < 3; ++i) {
        QCOMPARE(presentation.subtitles[i].name, expected.at(int(i)));
        QCOMPARE(presentation.subtitles[i].options, QStringList{KSTHLSOptionAutoselect});
    }
    QCOMPARE(presentation.audio.size(), 1u);
    QCOMPARE(presentation.audio[0].name, QStringLiteral("Original Audio"));
    // Two variants, MP3 then AC-3. The MP3 variant's codecs string changes only through the
    // masquerade flag, checked below.
    QCOMPARE(presentation.variants.size(), 2u);
    QCOMPARE(presentation.variants[0].audio, KSTTranscoderAudioCodec::MP3);
    QCOMPARE(presentation.variants[1].audio, KSTTranscoderAudioCodec::AC3);
    QCOMPARE(presentation.variants[0].codecs, QStringLiteral("mp4a.69,avc1.640028"));
    session->setMasqueradeMP3asAAC(true);
    // Reads presentation() again, because the earlier copy was taken before the flag changed.
    QCOMPARE(session->presentation().variants[0].codecs, QStringLiteral("mp4a.40.34,avc1.640028"));
}

void TestSessionModes::forcedModeOffersEveryReceiverLanguage()
{
    const KSTMoviePtr movie = modelMovie(m_folder.path(), {{"subrip", "en"}});
    // Selecting a subtitle track is what moves the session from Automatic to Forced mode.
    movie->setSelectedSubtitleTrackIndex(0);
    const auto session = makeSession(movie);
    QVERIFY(session);
    QCOMPARE(session->subtitleMode(), KSTPlaybackSession::SubtitleMode::Forced);
    QCOMPARE(session->subtitleTrack(), movie->subtitleTracks().first());
    const KSTHLSPresentation presentation = session->presentation();
    // Forced mode yields the same number of audio and subtitle renditions, all with distinct names
    // and exactly one default each. The last entry has no language and is the audio default.
    QCOMPARE(presentation.audio.size(), 35u);
    QCOMPARE(presentation.subtitles.size(), 35u);
    QSet<QString> audioNames, subtitleNames;
    int audioDefaults = 0, subtitleDefaults = 0;
    for (quint64 i = 0; i < 35; ++i) {
        audioNames << presentation.audio[i].name;
        subtitleNames << presentation.subtitles[i].name;
        audioDefaults += presentation.audio[i].options.contains(KSTHLSOptionDefault);
        subtitleDefaults += presentation.subtitles[i].options.contains(KSTHLSOptionDefault);
        QVERIFY(presentation.audio[i].options.contains(KSTHLSOptionAutoselect));
    }
    QCOMPARE(audioNames.size(), 35);
    QCOMPARE(subtitleNames.size(), 35);
    QCOMPARE(audioDefaults, 1);
    QCOMPARE(subtitleDefaults, 1);
    QVERIFY(presentation.audio[34].options.contains(KSTHLSOptionDefault));
    QCOMPARE(presentation.subtitles[34].name, QStringLiteral("Undefined"));
    QCOMPARE(presentation.subtitles[34].language, std::nullopt);
    QCOMPARE(presentation.audio[34].language, std::nullopt);
    // Only the first subtitle rendition is checked for the forced option.
    QVERIFY(presentation.subtitles[0].options.contains(KSTHLSOptionForced));
}

void TestSessionModes::burnedInModeOffersNoRenditions_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("burnInSetting");
    // Bitmap and styled-text tracks are burned in even with the setting off; plain text is burned
    // in only when the setting is on.
    QTest::newRow("bitmap") << "pgssub" << false;
    QTest::newRow("styled text") << "ass" << false;
    QTest::newRow("text, setting on") << "subrip" << true;
}

void TestSessionModes::burnedInModeOffersNoRenditions()
{
    QFETCH(QString, codec);
    QFETCH(bool, burnInSetting);
    // Set before the session is made, so the settings snapshot taken in makeSession includes it.
    m_defaults->setValue(QStringLiteral("KSTTranscodeBurnInTextSubtitles"), burnInSetting);
    const KSTMoviePtr movie = modelMovie(m_folder.path(), {{codec, "en"}});
    movie->setSelectedSubtitleTrackIndex(0);
    const auto session = makeSession(movie);
    // Removed before any check, so a failing comparison cannot leave the key set for later tests.
    m_defaults->remove(QStringLiteral("KSTTranscodeBurnInTextSubtitles"));
    QVERIFY(session);
    QCOMPARE(session->subtitleMode(), KSTPlaybackSession::SubtitleMode::BurnedIn);
    QCOMPARE(session->presentation().subtitles.size(), 0u);
    QCOMPARE(session->presentation().audio.size(), 1u);
}

void TestSessionModes::staleIndexesFallBack()
{
    const KSTMoviePtr movie = modelMovie(m_folder.path(), {{"subrip", "en"}, {"subrip", "de"}});
    // Every index lies past its list (one video, one audio, two subtitles). The session falls back
    // to the first audio and video track and turns subtitles off rather than picking one.
    movie->setSelectedAudioTrackIndex(5);
    movie->setSelectedVideoTrackIndex(3);
    movie->setSelectedSubtitleTrackIndex(9);
    const auto session = makeSession(movie);
    QVERIFY(session);
    QCOMPARE(session->audioTrack(), movie->audioTracks().first());
    QCOMPARE(session->videoTrack(), movie->videoTracks().first());
    QCOMPARE(session->subtitleMode(), KSTPlaybackSession::SubtitleMode::Off);
    QCOMPARE(session->presentation().subtitles.size(), 0u);
}

void TestSessionModes::languageCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("served");
    QTest::newRow("plain") << "fr"
                           << "fr";
    QTest::newRow("region") << "pt-BR"
                            << "pt-BR";
    // Codes that would close the quoted attribute or break the playlist line, unknown languages,
    // malformed tags and the empty string are all served as "und". Well-formed tags such as pt-BR
    // pass through unchanged.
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
    const KSTHLSPresentation presentation = session->presentation();
    // The served language is wrapped in an optional, because renditions without a language hold
    // nullopt instead.
    QCOMPARE(presentation.subtitles.at(0).language, std::optional<QString>(served));
    // Even the "en\nX" row must not carry its line break into the rendition name.
    QVERIFY(!presentation.subtitles.at(0).name.contains(u'\n'));
}

void TestSessionModes::sessionsUseTheirOwnSettings()
{
    // An "ffmpeg" that writes down its arguments: each session's first encoder start shows the settings it used.
    QTemporaryDir tools;
    // The fake tool appends all its arguments, joined by spaces, as one line per launch; the log
    // path is single-quoted inside the script.
    const QString log = tools.filePath(QStringLiteral("launches.log"));
    QFile script(tools.filePath(QStringLiteral("ffmpeg")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(log) + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The real tools folder is kept so it can be put back once both launches are logged.
    const QByteArray realTools = qgetenv("KESTRO_TOOLS_DIR");
    qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(tools.path()));

    // A picture the encoder may copy as it is; the application's own settings say nothing either way.
    const auto movieIn = [this](const QString &name) {
        const KSTMoviePtr movie = modelMovie(m_folder.filePath(name), {});
        KSTTrackFields fields;
        fields.container = movie->urlReference();
        fields.codec = QStringLiteral("h264");
        movie->setVideoTracks({KSTVideoTrack::create(fields,
                                                     {QStringLiteral("avc1"), QSizeF(1280, 720), 0,
                                                      QStringLiteral("yuv420p"), QString(), QStringLiteral("1:1")})});
        return movie;
    };
    KSTUserDefaults copying(m_folder.filePath(QStringLiteral("copying.ini")));
    KSTUserDefaults encoding(m_folder.filePath(QStringLiteral("encoding.ini")));
    // Both settings files get the same registered threshold that initTestCase gives m_defaults.
    for (KSTUserDefaults *defaults : {&copying, &encoding})
        defaults->registerDefaults({{QStringLiteral("KSTTranscodeWithHDSettingsPixelThreshold"), 2073600}});
    copying.setValue(QStringLiteral("KSTTranscodeAllowH264Passthrough"), true);
    // A factor of 2 must show up as "volume=2.0" in the copying session's encoder line; the
    // encoding session, without it, must pass no volume filter.
    copying.setValue(QStringLiteral("KSTTranscodeVolumeFactor"), 2);
    encoding.setValue(QStringLiteral("KSTTranscodeAllowH264Passthrough"), false);

    KSTError error;
    const auto copied = KSTPlaybackSession::initWithMovie(movieIn(QStringLiteral("copied")),
                                                          KSTPlaybackSessionSettings::fromUserDefaults(copying), &error,
                                                          {QHostAddress::LocalHost, 0});
    const auto encoded = KSTPlaybackSession::initWithMovie(movieIn(QStringLiteral("encoded")),
                                                           KSTPlaybackSessionSettings::fromUserDefaults(encoding),
                                                           &error, {QHostAddress::LocalHost, 0});
    QVERIFY(copied && encoded);
    // Changed after the sessions were made: neither session sees it.
    copying.setValue(QStringLiteral("KSTTranscodeAllowH264Passthrough"), false);
    encoding.setValue(QStringLiteral("KSTTranscodeAllowH264Passthrough"), true);

    const auto launches = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    };
    // Encoder launches happen asynchronously, so this polls the log until both sessions have
    // written a line.
    QTRY_COMPARE(launches().size(), 2);
    qputenv("KESTRO_TOOLS_DIR", realTools);
    const QStringList lines = launches();
    // value(0) yields an empty string when no line matches, so the checks below then fail and
    // print that empty line.
    const QString copiedLine = lines.filter(QStringLiteral("/copied/")).value(0);
    const QString encodedLine = lines.filter(QStringLiteral("/encoded/")).value(0);
    QVERIFY2(copiedLine.contains(QStringLiteral("-c:v copy")), qPrintable(copiedLine));
    QVERIFY2(copiedLine.contains(QStringLiteral("volume=2.0")), qPrintable(copiedLine));
    QVERIFY2(encodedLine.contains(QStringLiteral("-c:v libx264")), qPrintable(encodedLine));
    QVERIFY2(!encodedLine.contains(QStringLiteral("volume=")), qPrintable(encodedLine));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSessionModes)
#include "tst_session_modes.moc"
