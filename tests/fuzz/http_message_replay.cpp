// Replays the seed corpus, the seeds built from the scripted receiver's answers, and 20,000 inputs from a fixed-seed
// generator through the HTTP fuzz entry point: the deterministic stand-in where libFuzzer is absent.
// With "--write-corpus <folder>" it writes the seeds there instead.
#include "fuzz_support.h"
#include "http_message_fuzz.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Response mode, request mode, sealed input: equal shares.
    return KSTFuzz::replayTaggedInputs(app.arguments(), QStringLiteral(KST_HTTP_CORPUS_DIR), httpFuzzSeeds(),
                                       {1, 1, 1});
}
