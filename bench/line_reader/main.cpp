// Reads a generated 20 MB SRT file through the chunked line reader and, as the reference, whole with
// QString::fromUtf8 and a split on LF; prints the medians of both and their ratio.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "../BenchDryRun.h"
#include "util/NVLineSplitter.h"

namespace {

// Seven runs, an odd count, so the median is the fourth of the sorted times rather than a mix of
// two.
constexpr int kRuns = 7;
// The loop below stops at the first cue that reaches this size, so the file ends a little past 20
// MiB; the extra 256 reserved bytes leave room for that last cue.
constexpr qsizetype kTargetBytes = 20 * 1024 * 1024;

QByteArray generatedSRT()
{
    QByteArray srt;
    srt.reserve(kTargetBytes + 256);
    // The size is checked before each cue is added, so the last cue is always written whole.
    for (int cue = 1; srt.size() < kTargetBytes; ++cue) {
        // Each cue starts 3 s after the one before it. For example, cue 1201 gives s = 3603,
        // written as 01:00:03,000 --> 01:00:05,500. Because s is a multiple of 3 and so is 60, s %
        // 60 is at most 57, and (s + 2) % 60 never wraps.
        const int s = cue * 3;
        // Lines end in CRLF; the reference splits on LF only, so its lines keep the trailing CR.
        srt += QByteArray::number(cue) + "\r\n";
        srt += QStringLiteral("%1:%2:%3,000 --> %1:%2:%4,500\r\n")
                   .arg(s / 3600, 2, 10, QChar(u'0'))
                   .arg(s / 60 % 60, 2, 10, QChar(u'0'))
                   .arg(s % 60, 2, 10, QChar(u'0'))
                   .arg((s + 2) % 60, 2, 10, QChar(u'0'))
                   .toUtf8();
        // Accented and punctuation characters make both readers decode multibyte UTF-8, not only
        // ASCII.
        srt += "Voilà une réplique numéro " + QByteArray::number(cue) + ", pas très longue.\r\n";
        // The empty line ends the cue, so each cue adds five LF-terminated lines.
        srt += "Second line — with a dash and “quotes”.\r\n\r\n";
    }
    return srt;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.srt"));
    QFile out(path);
    // The file is written before the dry-run check, so a dry run still builds the input.
    if (!out.open(QIODevice::WriteOnly) || out.write(generatedSRT()) < 0)
        return 1;
    out.close();
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    std::vector<double> readerTimes, referenceTimes;
    qsizetype readerLines = 0, referenceLines = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The line reader takes a raw descriptor. Opening and closing it fall inside the timed
        // part, like QFile's open on the reference side.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        qsizetype lines = 0;
        // The callback only counts lines, so the time is the reader's own splitting and decoding.
        NVLineSplitter::nv_readToEndOfFileEnumeratingLines(fd, [&](const QString &line) {
            Q_UNUSED(line);
            ++lines;
        });
        ::close(fd);
        readerTimes.push_back(timer.nsecsElapsed() / 1e6);
        // Each run reads the same file, so only the last run's count is kept.
        readerLines = lines;

        timer.restart();
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return 1;
        // The file ends in LF, so split yields one empty element after it; referenceLines is five
        // per cue plus one.
        const QStringList split = QString::fromUtf8(in.readAll()).split(u'\n');
        referenceTimes.push_back(timer.nsecsElapsed() / 1e6);
        referenceLines = split.size();
    }
    const double reader = median(readerTimes);
    const double reference = median(referenceTimes);
    std::printf("line_reader: %lld lines in %.1f ms (median of %d)\n", qlonglong(readerLines), reader, kRuns);
    std::printf("reference (read whole, fromUtf8, split on LF): %lld lines in %.1f ms\n", qlonglong(referenceLines),
                reference);
    // A ratio above 1 means the chunked reader was slower than reading the file whole.
    std::printf("ratio line_reader/reference: %.2f (target <= 3)\n", reader / reference);
    return 0;
}
