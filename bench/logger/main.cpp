// Call-site cost of an asynchronous info line against a synchronous error line, both through the same rolling
// file log, measured in the same run (target: info / error ≤ 0.5). The median of several rounds is reported.

#include "../BenchDryRun.h"
#include "util/KSTLogFormatter.h"
#include "util/KSTLogger.h"
#include "util/KSTRollingFileSink.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rounds = 7;
// Below the logger's queue capacity, so the info calls measure the hand-off, not waiting for a full queue.
constexpr int LinesPerRound = 2000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds per call for one round of `flag` lines; the queue is drained before the clock starts and after it stops.
double measureRound(KSTLogger &logger, unsigned flag)
{
    const QString text = QStringLiteral("0x55d0c0a1b2c0 | served /stream/0/17.ts (188000 bytes) in 0.004 s");
    logger.flush();
    const auto start = Clock::now();
    for (int i = 0; i < LinesPerRound; ++i)
        logger.log(flag, 1, __FILE__, __LINE__, text);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    logger.flush();
    return seconds / LinesPerRound;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "bench_logger: no temporary folder\n");
        return 1;
    }
    KSTLogFormatter formatter;
    formatter.logLevel = 31;
    formatter.showNetworkLogging = true;
    formatter.includeTimestamps = true;
    KSTLogger logger;
    logger.addSink(std::make_shared<KSTRollingFileSink>(folder.path(), formatter,
                                                        KSTRollingFileSink::Options{300, 2, 64 * 1024 * 1024}));
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    std::vector<double> info;
    std::vector<double> error;
    for (int i = 0; i < Rounds; ++i) {
        info.push_back(measureRound(logger, 4));
        error.push_back(measureRound(logger, 1));
    }
    const double infoCost = median(info);
    const double errorCost = median(error);
    const double ratio = infoCost / errorCost;
    std::printf(
        "logger: info %.2f us/call (asynchronous), error %.2f us/call (synchronous), ratio %.3f (target <= 0.5): %s\n",
        infoCost * 1e6, errorCost * 1e6, ratio, ratio <= 0.5 ? "met" : "NOT met");
    return 0;
}
