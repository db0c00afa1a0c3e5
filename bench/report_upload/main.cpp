// Compares, in the same run against the same loopback HTTPS server:
//   1. a problem report's upload, from asking for the body to the 200, with a 1 MiB log and the fragment of a
//      60-s 1080p clip already made, against a plain QNetworkAccessManager POST of a body of the same size
//      (target: report / plain ≤ 1.5);
//   2. cutting the fragment through the report against the same ffmpeg command run bare through the runner
//      (target: report / bare ≤ 1.1).
// Usage: bench_report_upload [clip folder]   (the clip is made once and reused; by default in the build tree)

#include "../BenchDryRun.h"
#include "LoopbackHttpServer.h"
#include "TestCertificateAuthority.h"
#include "app/report/KSTProblemReport.h"
#include "app/report/KSTReportUploader.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "media/KSTMovie.h"
#include "util/KSTProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    // Counting the span as a double-valued duration gives fractional seconds. steady_clock cannot
    // jump if the wall clock is changed mid-run.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // The vector is taken by value, so sorting leaves the caller's figures in their order. With
    // Rounds = 7, index 3 is the middle of the sorted values. An empty vector would index past its
    // end, so each caller pushes at least one value first.
    return values[values.size() / 2];
}

QString makeClip(const QString &folder)
{
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/clip-60s-1080p.mp4");
    // An existing clip is reused without looking at its contents. Deleting it forces a remake.
    if (QFile::exists(path))
        return path;
    // A synthetic 60-s test pattern at 1920x1080 and 25 fps with a 440 Hz tone, encoded with
    // x264's fastest preset so that making the clip stays cheap.
    const auto process = KSTProcess::create(QStringLiteral("/usr/bin/ffmpeg"),
                                            {"-nostdin",
                                             "-v",
                                             "error",
                                             "-y",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "testsrc2=size=1920x1080:rate=25",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "sine=frequency=440:sample_rate=48000",
                                             "-t",
                                             "60",
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "ultrafast",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-c:a",
                                             "aac",
                                             path + ".part.mp4"});
    process->launch();
    // Made under another name first, so that a run cut short never leaves a partial clip to be reused.
    if (process->waitUntilFinished().status != 0 || !QFile::rename(path + ".part.mp4", path)) {
        std::fprintf(stderr, "cannot make the clip\n");
        std::exit(1);
    }
    return path;
}

KSTMoviePtr loadedMovie(const QString &clip)
{
    const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(clip));
    // Each run builds its own movie object from the same file, so the report and the bare cut
    // start from the same kind of object.
    movie->setNeedsReload(false);
    return movie;
}

std::unique_ptr<KSTProblemReport> reportWithFragment(const QString &clip, double *seconds)
{
    auto report = std::make_unique<KSTProblemReport>(KSTProblemReport::Environment());
    report->setMovie(loadedMovie(clip));
    // 1024 × 1024 characters of 'l' make the 1 MiB log. The body size printed later is whatever
    // the report turns this into.
    report->setLog(QString(1024 * 1024, u'l'));
    // This runs before the clock starts, so only the fragment cut is timed.
    report->generateDiagnosticInfo();
    QEventLoop loop;
    const auto start = Clock::now();
    // The callback's count argument is ignored. Quitting the local loop is what hands control back
    // once the asynchronous cut has reported in.
    report->generateVideoFragment([&](quint64) { loop.quit(); });
    loop.exec();
    *seconds = secondsSince(start);
    return report;
}

double bareFragment(const QString &clip)
{
    QTemporaryDir folder;
    const KSTMoviePtr movie = loadedMovie(clip);
    const auto start = Clock::now();
    // The clock is already running, so the bare figure also includes building the command.
    const auto task = KSTFFMPEGTaskFactory::fragmentTaskWithMovie(*movie, folder.filePath(QStringLiteral("f.mp4")));
    // The process object collects both streams rather than leaving them on the bench's terminal.
    task->setStandardOutput(KSTProcess::Output::Collect);
    task->setStandardError(KSTProcess::Output::Collect);
    task->launch();
    task->waitUntilFinished();
    // Reading the cut file back in full makes the bare figure include reading the fragment, not
    // only cutting it.
    QFile file(folder.filePath(QStringLiteral("f.mp4")));
    file.open(QIODevice::ReadOnly);
    file.readAll();
    return secondsSince(start);
}

double reportUpload(KSTProblemReport &report, KSTReportUploader &uploader, const QUrl &url, qsizetype *bodySize)
{
    QEventLoop loop;
    bool sent = false;
    const auto start = Clock::now();
    // The clock starts before the body is asked for, so the figure covers building the body as
    // well as sending it. The body's size is recorded so that the plain POST can send exactly as
    // many bytes.
    report.generateReportData(false, [&](const QByteArray &body, const QString &contentType) {
        *bodySize = body.size();
        // Both callbacks capture locals by reference. That holds only because loop.exec() below
        // blocks until the outcome arrives.
        uploader.upload(url, body, contentType, [&](KSTReportUploader::Outcome outcome) {
            sent = outcome == KSTReportUploader::Outcome::Sent;
            loop.quit();
        });
    });
    loop.exec();
    // Any outcome other than Sent ends the bench with status 1, since a failed upload's time would
    // mean nothing.
    if (!sent)
        std::exit(1);
    return secondsSince(start);
}

double plainUpload(QNetworkAccessManager &network, const QSslConfiguration &tls, const QUrl &url, qsizetype size)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/plist+xml"));
    QEventLoop loop;
    const auto start = Clock::now();
    // The same size and content type as the report's latest body, so the two figures differ only
    // in the work around the request.
    QNetworkReply *reply = network.post(request, QByteArray(size, 'x'));
    // The connection is made after post(), and finished can only be delivered once the event loop
    // runs below.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = secondsSince(start);
    // The reply is freed at a later event-loop pass, during the next round's loop.
    reply->deleteLater();
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bool dryRun = KSTBenchDryRun::requested(argc, argv);
    // In a dry run the folder argument is ignored and the build tree's data folder is used. The
    // clip, certificates, server and uploader are still set up before the early return.
    const QString clip =
        makeClip(argc > 1 && !dryRun ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(KST_BENCH_DATA_DIR));
    constexpr int Rounds = 7;
    const TestCertificateAuthority authority = TestCertificateAuthority::make();
    LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(authority.server));
    KSTReportUploader uploader(authority.clientConfiguration());
    QNetworkAccessManager network;
    if (dryRun)
        return 0;

    std::vector<double> reportFragments, bareFragments;
    std::unique_ptr<KSTProblemReport> report;
    // Alternating which goes first, so that neither always finds the other's file in the page cache.
    for (int round = 0; round < Rounds; ++round) {
        // Odd rounds cut bare first; even rounds cut bare after the report.
        if (round % 2)
            bareFragments.push_back(bareFragment(clip));
        double seconds = 0;
        // Only the last round's report survives, and its fragment is reused by every upload round.
        report = reportWithFragment(clip, &seconds);
        reportFragments.push_back(seconds);
        if (round % 2 == 0)
            bareFragments.push_back(bareFragment(clip));
    }

    std::vector<double> reportUploads, plainUploads;
    qsizetype bodySize = 0;
    for (int round = 0; round < Rounds; ++round) {
        // Each round, bodySize is written by reportUpload and then read by plainUpload.
        reportUploads.push_back(reportUpload(*report, uploader, server.url(), &bodySize));
        plainUploads.push_back(plainUpload(network, authority.clientConfiguration(), server.url(), bodySize));
    }

    // These are ratios of medians, not medians of per-round ratios. For example, a 0.30 s report
    // median over a 0.25 s plain median gives 1.20, which is within 1.5.
    const double upload = median(reportUploads) / median(plainUploads);
    const double fragment = median(reportFragments) / median(bareFragments);
    std::printf("upload of %lld bytes: report %.4f s, plain POST %.4f s, ratio %.2f (target <= 1.5)\n",
                static_cast<long long>(bodySize), median(reportUploads), median(plainUploads), upload);
    std::printf("fragment: report %.4f s, bare runner %.4f s, ratio %.2f (target <= 1.1)\n", median(reportFragments),
                median(bareFragments), fragment);
    return 0;
}
