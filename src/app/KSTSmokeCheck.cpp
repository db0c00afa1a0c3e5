#include "app/KSTSmokeCheck.h"

#include "app/KSTAppLogging.h"
#include "app/KSTShippedDefaults.h"
#include "util/KSTLog.h"
#include "util/KSTProcess.h"
#include "util/KSTToolsFolder.h"
#include "util/KSTUserDefaults.h"

#include <chrono>
#include <cstring>

int KSTSmokeCheck::run(KSTUserDefaults &defaults, void (*registerDefaults)(KSTUserDefaults &), std::FILE *out,
                       std::FILE *err)
{
    KSTAppLogging::setupLogging(defaults);
    registerDefaults(defaults);
    if (!KSTShippedDefaults::areRegisteredIn(defaults)) {
        KST_LOG_ERROR(KSTLogContextGeneral, nullptr, "The shipped defaults are not registered");
        std::fprintf(err, "kestro: the shipped defaults are not registered\n");
        return 1;
    }
    const QString tools = KSTToolsFolder::path();
    const QString prober = tools + QStringLiteral("/ffprobe");

    auto process = KSTProcess::create(prober, {QStringLiteral("-version")});
    process->setStandardOutput(KSTProcess::Output::Collect);
    process->setStandardError(KSTProcess::Output::Collect);
    process->setTimeout(std::chrono::seconds(10));
    if (const int error = process->launch()) {
        KST_LOG_ERROR(KSTLogContextGeneral, nullptr, "Cannot run %s: %s", qUtf8Printable(prober),
                      strerrordesc_np(error));
        std::fprintf(err, "kestro: cannot run the prober ffprobe at %s: %s\n", qUtf8Printable(prober),
                     strerrordesc_np(error));
        return 1;
    }
    const KSTProcessResult result = process->waitUntilFinished();
    if (result.timedOut || result.ending != KSTProcessResult::Ending::Exited || result.status != 0) {
        const QByteArray why = result.timedOut ? QByteArray("timed out after 10 s")
                                               : "ended with status " + QByteArray::number(result.status);
        KST_LOG_ERROR(KSTLogContextGeneral, nullptr, "%s -version %s", qUtf8Printable(prober), why.constData());
        std::fprintf(err, "kestro: the prober ffprobe at %s %s\n", qUtf8Printable(prober), why.constData());
        return 1;
    }

    const QString firstLine = QString::fromUtf8(result.standardOutput).section(u'\n', 0, 0).trimmed();
    const QString line =
        QStringLiteral("kestro %1 | logs %2 | tools %3 | %4")
            .arg(QStringLiteral(KESTRO_VERSION), KSTAppLogging::persistentLogger()->folder(), tools, firstLine);
    KST_LOG_INFO(KSTLogContextGeneral, nullptr, "Smoke check: %s", qUtf8Printable(line));
    std::fprintf(out, "%s\n", qUtf8Printable(line));
    return 0;
}
