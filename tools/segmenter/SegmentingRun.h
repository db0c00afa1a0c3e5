#pragma once

#include "CommandLine.h"

#include <string>
#include <vector>

namespace kst::segmenter {

// Runs the stock binary as a child writing into a pipe and forwards its output, cut into segments, to standard
// output. One thread, one poll loop over the child's output, standard output and a signalfd:
// - at most 64 KiB is read, then written, before the next read, so a reader that stops reading stalls the child
//   through the pipe instead of growing this process;
// - SIGINT is forwarded and the output drained to its end;
// - SIGTERM, SIGHUP or a reader that goes away end the child (SIGKILL 2 s later if it is still there);
// - the child dies with this process (parent-death signal), so no encoder outlives its reader.
// Returns how the child ended; a child that cannot be started counts as exit status 127.
struct ChildEnd
{
    int exitStatus = 0;
    int signal = 0; // non-zero: killed by this signal
};
ChildEnd runSegmenting(const std::string &stockPath, const Invocation &invocation);

// Ends this process the way the child ended: the same exit status, or the same signal raised again.
[[noreturn]] void endLike(const ChildEnd &end);

} // namespace kst::segmenter
