// kestro-serve: loads one movie and serves it as HLS on the embedded server, without a receiver, until SIGINT
// or SIGTERM. The first line on standard output is the master playlist's URL; logs go to standard error.

#include "KSTStderrLogSink.h"
#include "KSTStopSignals.h"

#include "app/KSTShippedDefaults.h"
#include "app/KSTStartup.h"
#include "command/KSTHardwareEncoderProbe.h"
#include "command/KSTTranscoderAudioCodec.h"
#include "loading/KSTMovieLoader.h"
#include "streaming/KSTPlaybackSession.h"
#include "util/KSTLog.h"
#include "util/KSTLogger.h"
#include "util/KSTUserDefaults.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkInterface>

#include <cstdio>
#include <optional>
#include <set>

namespace {

// Usage errors exit with 2 and runtime failures with 1, so a script can tell them apart.
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

int usageError(const QString &message)
{
    std::fprintf(stderr, "kestro-serve: %s\n", qUtf8Printable(message));
    return ExitUsage;
}

// A bare path such as "movie.mkv" has no http(s) scheme, so it becomes an absolute file URL
// resolved against the current directory.
QUrl movieURL(const QString &argument)
{
    const QUrl url(argument);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        return url;
    return QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath());
}

// The address a client elsewhere on the network would use when the server listens on every interface.
QHostAddress advertisedAddress()
{
    // Takes the first non-loopback IPv4 address in the order Qt lists them; with none, the URL
    // falls back to 127.0.0.1.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address;
    }
    return QHostAddress(QHostAddress::LocalHost);
}

QString masterPlaylistURL(const QHostAddress &address, quint16 port)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address.toString());
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    return url.toString();
}

// "0,1,3" → which of the four audio variants to offer.
std::optional<std::set<KSTTranscoderAudioCodec>> parseVariants(const QString &text)
{
    // For "0, 3", each item is trimmed before conversion. An empty item (as in "0,,1") or a number
    // with no codec fails the whole list. Duplicates collapse in the set.
    std::set<KSTTranscoderAudioCodec> serve;
    for (const QString &item : text.split(u',')) {
        bool ok = false;
        const std::optional<KSTTranscoderAudioCodec> variant =
            KSTTranscoderAudioCodecs::fromNumber(item.trimmed().toUInt(&ok));
        if (!ok || !variant)
            return std::nullopt;
        serve.insert(*variant);
    }
    return serve;
}

} // namespace

int main(int argc, char *argv[])
{
    KSTStartup::prepareProcess();
    QCoreApplication app(argc, argv);
    KSTStartup::applicationCreated();
    // Registered first, so that even `--help` (the start check) fails when they are lost.
    KSTUserDefaults defaults(KSTUserDefaults::standardFileName());
    KSTShippedDefaults::registerIn(defaults);
    // Checked before any option is parsed, so every run, even one that only prints help, stops
    // here when registration did not take.
    if (!KSTShippedDefaults::areRegisteredIn(defaults)) {
        std::fprintf(stderr, "kestro-serve: the shipped defaults are not registered\n");
        return ExitFailure;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves one movie as HLS until interrupted."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
                                          QStringLiteral("Listen on this address only (default: every interface)."),
                                          QStringLiteral("ADDRESS"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Listen on this port (default: any)."),
                                        QStringLiteral("N"));
    const QCommandLineOption subtitlesOption(QStringLiteral("subtitles"),
                                             QStringLiteral("Add this subtitle file to the movie and show it."),
                                             QStringLiteral("FILE"));
    const QCommandLineOption variantsOption(QStringLiteral("variants"),
                                            QStringLiteral("Audio variants to offer: 0 MP3, 1 AC-3, 2 E-AC-3, 3 AAC "
                                                           "(default: 0,1)."),
                                            QStringLiteral("LIST"));
    const QCommandLineOption setOption(QStringLiteral("set"),
                                       QStringLiteral("Change a setting for this run only (repeatable)."),
                                       QStringLiteral("KEY=VALUE"));
    parser.addOptions({listenOption, portOption, subtitlesOption, variantsOption, setOption});
    parser.addPositionalArgument(QStringLiteral("MOVIE"), QStringLiteral("A movie file or an http(s) URL."));
    // QCommandLineParser::process exits the program itself for --help, --version and unknown
    // options.
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usageError(QStringLiteral("expected exactly one MOVIE"));

    KSTPlaybackSessionListen listen;
    if (parser.isSet(listenOption)) {
        // Only a literal address parses; a host name such as "localhost" gives a null address and
        // a usage error.
        listen.address = QHostAddress(parser.value(listenOption));
        if (listen.address.isNull())
            return usageError(QStringLiteral("not an IP address: %1").arg(parser.value(listenOption)));
    }
    if (parser.isSet(portOption)) {
        bool ok = false;
        // toUShort accepts 0 to 65535; anything outside that range or non-numeric fails.
        listen.port = parser.value(portOption).toUShort(&ok);
        if (!ok)
            return usageError(QStringLiteral("not a port number: %1").arg(parser.value(portOption)));
    }
    std::optional<std::set<KSTTranscoderAudioCodec>> variants;
    if (parser.isSet(variantsOption)) {
        variants = parseVariants(parser.value(variantsOption));
        if (!variants)
            return usageError(QStringLiteral("variants are numbers 0 to 3: %1").arg(parser.value(variantsOption)));
    }
    // Registered values live in memory only, so nothing of this run is written.
    QVariantMap overrides;
    for (const QString &assignment : parser.values(setOption)) {
        const qsizetype equals = assignment.indexOf(u'=');
        // -1 means there is no '=', and 0 means the key is empty; both are rejected. "a=b=c"
        // splits at the first '=' into key "a" and value "b=c".
        if (equals <= 0)
            return usageError(QStringLiteral("--set takes KEY=VALUE: %1").arg(assignment));
        overrides.insert(assignment.left(equals), assignment.mid(equals + 1));
    }

    // Applied before the probe and the session read the defaults, so --set values reach both.
    defaults.registerDefaults(overrides);
    // With the setting on, the first search starts now, off the main thread; the first encoder run waits for its
    // answer.
    KSTHardwareEncoderProbe hardwareEncoderProbe(KSTHardwareEncoderProbe::RenderNodeFolder);
    hardwareEncoderProbe.followSetting(defaults);
    KSTLog::globalLevel = KSTLogLevelDebug;
    // The sink is added only after option checks, so usage errors above print directly and not as
    // log lines.
    KSTLogger::shared().addSink(std::make_shared<KSTStderrLogSink>());

    // The handlers are installed before loading. A SIGINT during loading then no longer ends the
    // process; its byte waits in the pipe and quits the loop once app.exec() starts.
    KSTStopSignals stopSignals;
    if (!stopSignals.isValid()) {
        std::fprintf(stderr, "kestro-serve: cannot watch SIGINT and SIGTERM\n");
        return ExitFailure;
    }

    const KSTMoviePtr movie = KSTMovie::create(movieURL(positional.first()));
    KSTError error;
    // A null movie means the URL was refused before loading, so the message cannot come from
    // error.
    if (!movie || !KSTMovieLoader(*movie).loadWithError(defaults, &error)) {
        // Flushed first so that queued log lines appear on standard error before the final
        // message.
        KSTLogger::shared().flush();
        std::fprintf(stderr, "kestro-serve: %s: %s\n", qUtf8Printable(positional.first()),
                     qUtf8Printable(movie ? error.localizedDescription() : QStringLiteral("not a movie URL")));
        return ExitFailure;
    }
    if (parser.isSet(subtitlesOption)) {
        // Unlike MOVIE, the subtitle argument is always taken as a local path and made absolute.
        const QUrl subtitles = QUrl::fromLocalFile(QFileInfo(parser.value(subtitlesOption)).absoluteFilePath());
        if (!KSTMovieLoader(*movie).setAndSelectFirstUserAddedSubtitleTrackWithURL(subtitles, &error)) {
            KSTLogger::shared().flush();
            std::fprintf(stderr, "kestro-serve: %s\n", qUtf8Printable(error.localizedDescription()));
            return ExitFailure;
        }
    }

    KSTPlaybackSessionSettings settings = KSTPlaybackSessionSettings::fromUserDefaults(defaults);
    // The session holds the address of this stack object, so it must not outlive main's scope.
    settings.hardwareEncoderProbe = &hardwareEncoderProbe;
    std::unique_ptr<KSTPlaybackSession> session = KSTPlaybackSession::initWithMovie(movie, settings, &error, listen);
    if (!session) {
        KSTLogger::shared().flush();
        std::fprintf(stderr, "Error starting server: %s\n", qUtf8Printable(error.localizedDescription()));
        return ExitFailure;
    }
    // Without --variants the session keeps its own defaults. With it, every codec in
    // KSTTranscoderAudioCodecs::all is switched on or off explicitly, so "--variants 3" offers AAC
    // only.
    if (variants) {
        for (const KSTTranscoderAudioCodec variant : KSTTranscoderAudioCodecs::all)
            session->setServesAudioVariant(variant, variants->contains(variant));
    }

    // An explicit --listen address is printed as given; only when listening everywhere is a
    // reachable address guessed.
    const QHostAddress shown = listen.address.isNull() ? advertisedAddress() : listen.address;
    // The port is read from the running session, so without --port the URL carries the port the
    // server reports.
    std::fprintf(stdout, "%s\n", qUtf8Printable(masterPlaylistURL(shown, quint16(session->serverPort()))));
    // Standard output is usually block-buffered when piped, so the flush lets a reading script get
    // the URL now.
    std::fflush(stdout);

    QObject::connect(&stopSignals, &KSTStopSignals::stopRequested, &app, [&app](int signalNumber) {
        KST_LOG_INFO(KSTLogContextGeneral, nullptr, "Stopping on signal %d", signalNumber);
        app.quit();
    });
    // The loop runs until a stop signal calls quit; its result is not used, and the run reports 0.
    app.exec();
    // Ends the session explicitly, while the movie, the probe and the application it used still
    // exist.
    session.reset();
    return 0;
}
