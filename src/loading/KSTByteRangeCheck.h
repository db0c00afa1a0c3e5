#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// Whether an HTTP(S) server sends parts of a file when asked: one without cannot seek, and every seek downloads the
// file from its start. Blocks the calling thread, never the main thread's; callable from any other thread.
namespace KSTByteRangeCheck {

struct Answer
{
    // The server answered with the part asked for (206).
    bool honoursRanges = false;
    // From a server that sent the whole file instead: its length in bytes (none when the server did not say), and
    // its first bytes, as many as asked for or the whole of a shorter file.
    std::optional<qint64> length;
    QByteArray head;
};

// Asks for the first byte of `url`, following redirects. A server that sends the whole file instead is read until
// `enough` says so of the bytes read, or for at most `headLength` bytes. Honours no ranges on any failure, or when
// no answer came within `timeout`.
Answer ask(const QUrl &url, std::chrono::milliseconds timeout, qsizetype headLength,
           const std::function<bool(QByteArrayView head)> &enough);

} // namespace KSTByteRangeCheck
