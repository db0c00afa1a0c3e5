#pragma once

#include <memory>

class KSTProcess;

namespace KSTProcessShutdown {

// Ends a child process in steps: SIGINT now (the segmenting encoder then drains its output and exits), SIGTERM
// 2 s later and SIGKILL 2 s after that while it still runs. The later steps are timers of the main thread's event
// loop; they hold the process weakly. Callable from any thread.
void shutDownProcess(const std::shared_ptr<KSTProcess> &process);

} // namespace KSTProcessShutdown
