// Replays the seed corpus, the seeds built from the test receiver, and 20,000 inputs from a fixed-seed
// generator through the pairing fuzz entry point: the deterministic stand-in where libFuzzer is absent.
// With "--write-corpus <folder>" it writes the seeds there instead.
#include "pairing_input_fuzz.h"

#include "fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

namespace {

void run(const QByteArray &input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.constData()), std::size_t(input.size()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QList<QByteArray> seeds = pairingFuzzSeeds();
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
    const QDir corpus(QStringLiteral(KST_PAIRING_CORPUS_DIR));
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
    // Pair-setup inputs cost three 3072-bit exponentiations each, so they get a small share.
    const int targetWeights[] = {20, 6, 24, 50}; // TLV8, pair-setup, pair-verify, frames (percent)
    for (int i = 0; i < 20000; ++i) {
        int draw = random.bounded(100);
        int target = 0;
        while (draw >= targetWeights[target])
            draw -= targetWeights[target++];
        QList<QByteArray> candidates;
        for (const QByteArray &seed : seeds) {
            if (seed.front() == char(target))
                candidates.append(seed);
        }
        if (random.bounded(10) < 3) {
            QByteArray noise = KSTFuzz::noise(random.bounded(2, 600), random);
            noise[0] = char(target);
            run(noise);
        } else {
            run(KSTFuzz::mutate(candidates[random.bounded(int(candidates.size()))], random));
        }
    }
    std::printf("replayed %d corpus files, %lld seeds and 20000 generated inputs\n", replayed,
                static_cast<long long>(seeds.size()));
    return 0;
}
