#pragma once

#include <QUrl>

#include <chrono>

// Whether an HTTP(S) server sends parts of a file when asked: one without cannot seek, and every seek downloads the
// file from its start. Blocks the calling thread, never the main thread's; callable from any other thread.
namespace KSTByteRangeCheck {

// Asks for the first byte of `url`, following redirects; true when the server answers with that part (206).
// False on any failure, or when no answer came within `timeout`.
bool honoursRanges(const QUrl &url, std::chrono::milliseconds timeout);

} // namespace KSTByteRangeCheck
