// Replays the seed corpus, the seeds built from the scripted receiver's answers, and 20,000 inputs from a fixed-seed
// generator through the HTTP fuzz entry point: the deterministic stand-in where libFuzzer is absent.
// With "--write-corpus <folder>" it writes the seeds there instead.
#include "fuzz_support.h"
#include "http_message_fuzz.h"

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
    const QList<QByteArray> seeds = httpFuzzSeeds();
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
    const QDir corpus(QStringLiteral(KST_HTTP_CORPUS_DIR));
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
    for (int i = 0; i < 20000; ++i) {
        const int target = random.bounded(3); // response mode, request mode, sealed input
        QList<QByteArray> candidates;
        for (const QByteArray &seed : seeds) {
            if (seed.front() == char(target))
                candidates.append(seed);
        }
        if (random.bounded(10) < 3) {
            QByteArray noise(random.bounded(2, 600), Qt::Uninitialized);
            for (char &byte : noise)
                byte = char(random.bounded(256));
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
