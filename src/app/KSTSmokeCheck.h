#pragma once

#include <cstdio>

class KSTUserDefaults;

// `kestro --smoke`: the launch steps the application takes before it can serve (logging set up, its defaults
// registered by `registerDefaults`, the step its launch runs, the tools folder resolved), then the prober run
// once. Prints one line with the version, the log and tools folders and the prober's first line to `out`, and
// answers 0; shipped defaults left unregistered, or a missing or failing tool, are named on `err`, and the answer
// is 1. Main thread, with a QCoreApplication; `defaults` are the application's.
namespace KSTSmokeCheck {

int run(KSTUserDefaults &defaults, void (*registerDefaults)(KSTUserDefaults &), std::FILE *out, std::FILE *err);

} // namespace KSTSmokeCheck
