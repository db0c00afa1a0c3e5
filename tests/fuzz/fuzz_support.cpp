/*
 * Shared helpers for the fuzz entry points and their deterministic replays. require aborts on a
 * broken property, and ensureApplication supplies a QCoreApplication only when none exists. mutate
 * and noise derive inputs from a caller's QRandomGenerator, and replayTaggedInputs drives
 * LLVMFuzzerTestOneInput, defined by the linked target, through corpus files, seeds and generated
 * inputs. Because the generator is built with a fixed seed, the same seeds and weights give the
 * same input sequence on every run.
 */
#include "fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace KSTFuzz {

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // QCoreApplication keeps references to argc and argv for its whole life, so both must be
    // statics. The name is a writable array because argv takes non-const chars.
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

QByteArray mutate(QByteArray input, QRandomGenerator &random)
{
    // One to five edits. The loop stops once a truncation empties the input, so the index draws
    // below never call bounded with zero.
    const int edits = random.bounded(1, 6);
    for (int i = 0; i < edits && !input.isEmpty(); ++i) {
        switch (random.bounded(4)) {
        case 0:
            input[random.bounded(int(input.size()))] = char(random.bounded(256));
            break;
        case 1:
            // The new length is drawn from 0 to size inclusive, so the input may become empty and
            // the loop above then ends.
            input.truncate(random.bounded(int(input.size()) + 1));
            break;
        case 2:
            // The position can equal size, which appends the byte.
            input.insert(random.bounded(int(input.size()) + 1), char(random.bounded(256)));
            break;
        default:
            // This flips exactly one bit of one byte.
            input[random.bounded(int(input.size()))] ^= char(1 << random.bounded(8));
            break;
        }
    }
    return input;
}

QByteArray noise(qsizetype length, QRandomGenerator &random)
{
    // The bytes start uninitialised because the loop overwrites every one of them.
    QByteArray bytes(length, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

namespace {

void run(const QByteArray &input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.constData()), std::size_t(input.size()));
}

} // namespace

int replayTaggedInputs(const QStringList &arguments, const QString &corpusFolder, const QList<QByteArray> &seeds,
                       const QList<int> &partWeights)
{
    // Only exactly three arguments select this mode. Seeds are written as seed-0, seed-1, and so
    // on in list order, and any failed write returns 1.
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--write-corpus")) {
        QDir().mkpath(arguments[2]);
        for (qsizetype i = 0; i < seeds.size(); ++i) {
            QFile file(QDir(arguments[2]).filePath(QStringLiteral("seed-%1").arg(i)));
            if (!file.open(QIODevice::WriteOnly) || file.write(seeds[i]) != seeds[i].size())
                return 1;
        }
        return 0;
    }

    int replayed = 0;
    const QDir corpus(corpusFolder);
    // A corpus file that cannot be opened ends the replay with exit code 1.
    for (const QString &name : corpus.entryList(QDir::Files)) {
        QFile file(corpus.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        run(file.readAll());
        ++replayed;
    }
    QRandomGenerator random(20261214);
    for (const QByteArray &seed : seeds)
        run(seed);
    int totalWeight = 0;
    for (const int weight : partWeights)
        totalWeight += weight;
    for (int i = 0; i < 20000; ++i) {
        // This is a weighted pick of the part. With weights {20, 6, 24, 50} and a draw of 30: 30 ≥
        // 20 leaves 10 at part 1, then 10 ≥ 6 leaves 4 at part 2, and 4 < 24 stops at part 2.
        int draw = random.bounded(totalWeight);
        int part = 0;
        while (draw >= partWeights[part])
            draw -= partWeights[part++];
        QList<QByteArray> candidates;
        // A seed belongs to a part when its first byte equals the part's index.
        for (const QByteArray &seed : seeds) {
            if (seed.front() == char(part))
                candidates.append(seed);
        }
        if (random.bounded(10) < 3) {
            // Noise is 2 to 599 bytes long, so the byte after the tag always exists.
            QByteArray bytes = noise(random.bounded(2, 600), random);
            bytes[0] = char(part);
            run(bytes);
        } else {
            run(mutate(candidates[random.bounded(int(candidates.size()))], random));
        }
    }
    std::printf("replayed %d corpus files, %lld seeds and 20000 generated inputs\n", replayed,
                static_cast<long long>(seeds.size()));
    return 0;
}

} // namespace KSTFuzz
