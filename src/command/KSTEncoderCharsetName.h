#pragma once

#include <QString>

namespace KSTEncoderCharsetName {

// The name to hand the encoder's subtitles filter ("charenc") for a character set ICU detected. The filter
// recodes through iconv, which refuses some of ICU's names (ISO-8859-8-I, the visual-order IBM420/IBM424 variants);
// those are mapped to the iconv spelling of the same bytes, and any name iconv still cannot open becomes "UTF-8"
// so the filter at least starts.
QString forICUName(const QString &icuName);

// Whether the filter needs a UTF-8 copy of a file in this character set: it recodes UTF-16 and UTF-32 text event
// by event and loses the first character of each cue.
bool needsUTF8Copy(const QString &icuName);

} // namespace KSTEncoderCharsetName
