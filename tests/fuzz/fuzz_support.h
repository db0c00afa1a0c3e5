#pragma once

#include <QByteArray>
#include <QRandomGenerator>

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

} // namespace KSTFuzz
