#pragma once

#include <QString>
#include <QStringList>

// Reads the newest end of a rolling log for problem and crash reports.
namespace KSTLogFileReader {

// The files' text joined oldest first, at most `maxCharacters` UTF-16 units from the newest end. Files are
// read newest first, and reading stops once enough text is there. Bytes that are not UTF-8 (a tool's
// Latin-1 output) read as U+FFFD instead of losing the file; the kept end never starts inside a surrogate
// pair. A file being appended to while it is read is fine; a file that cannot be opened adds nothing.
QString contentOfFiles(const QStringList &filesNewestFirst, qsizetype maxCharacters);

} // namespace KSTLogFileReader
