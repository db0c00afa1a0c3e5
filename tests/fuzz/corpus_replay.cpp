// Replays a fuzz target's seed corpus (KST_FUZZ_CORPUS_DIR) through its entry point, then 20,000 inputs from a
// fixed-seed generator: mutated corpus files and some random bytes. The deterministic stand-in for libFuzzer in
// the ordinary build, so that every test run exercises the target's checks. With KST_FUZZ_LAST_INPUT set to a
// file name, each input is written there before it runs: after a failure the file holds the input that failed.
#include "fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

void run(const QByteArray &input)
{
    static const QString lastInput = qEnvironmentVariable("KST_FUZZ_LAST_INPUT");
    if (!lastInput.isEmpty()) {
        QFile file(lastInput);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
            qFatal("cannot write %s", qPrintable(lastInput));
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.constData()), std::size_t(input.size()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QDir corpus(QStringLiteral(KST_FUZZ_CORPUS_DIR));
    QList<QByteArray> seeds;
    for (const QString &name : corpus.entryList(QDir::Files, QDir::Name)) {
        QFile file(corpus.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        seeds.append(file.readAll());
        run(seeds.last());
    }
    if (seeds.isEmpty()) {
        std::fprintf(stderr, "no corpus in %s\n", KST_FUZZ_CORPUS_DIR);
        return 1;
    }
    constexpr int kGenerated = 20000;
    QRandomGenerator random(20261214);
    for (int i = 0; i < kGenerated; ++i) {
        if (random.bounded(10) < 2)
            run(KSTFuzz::noise(random.bounded(1, 600), random));
        else
            run(KSTFuzz::mutate(seeds[random.bounded(int(seeds.size()))], random));
    }
    std::printf("replayed %lld corpus files and %d generated inputs\n", static_cast<long long>(seeds.size()),
                kGenerated);
    return 0;
}
