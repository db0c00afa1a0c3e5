// Replays the seed corpus, the seeds built from the test receiver, and 20,000 inputs from a fixed-seed
// generator through the pairing fuzz entry point: the deterministic stand-in where libFuzzer is absent.
// With "--write-corpus <folder>" it writes the seeds there instead.
#include "fuzz_support.h"
#include "pairing_input_fuzz.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Pair-setup inputs cost three 3072-bit exponentiations each, so they get a small share.
    // TLV8, pair-setup, pair-verify, frames (percent).
    return KSTFuzz::replayTaggedInputs(app.arguments(), QStringLiteral(KST_PAIRING_CORPUS_DIR), pairingFuzzSeeds(),
                                       {20, 6, 24, 50});
}
