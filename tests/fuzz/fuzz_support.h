#pragma once

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>

// Shared by the fuzz entry points and their corpus replays.
namespace KSTFuzz {

// Stops the process with the broken property named when the condition does not hold: libFuzzer and the replay
// test both report an abort as a finding.
void require(bool condition, const char *what);

// Makes the process's QCoreApplication unless one exists (the replay's main makes its own, libFuzzer's does
// not): objects that move themselves to the main thread need one.
void ensureApplication();

// The input with one to five bytes overwritten, flipped, inserted or cut off, drawn from the generator. Most
// such inputs still pass a parser's first checks and reach deeper code than random bytes would.
QByteArray mutate(QByteArray input, QRandomGenerator &random);

// Random bytes of the given length.
QByteArray noise(qsizetype length, QRandomGenerator &random);

// The replay of an entry point whose inputs start with a byte naming the part under test: every file of the corpus
// folder, the seeds, then 20,000 generated inputs from a fixed-seed generator, each for a part drawn by weight (the
// part's index is the tag byte): a mutated seed of that part, or, three times in ten, tagged random bytes. With the
// arguments "--write-corpus <folder>" it writes the seeds there instead. Returns the process's exit code.
int replayTaggedInputs(const QStringList &arguments, const QString &corpusFolder, const QList<QByteArray> &seeds,
                       const QList<int> &partWeights);

} // namespace KSTFuzz
