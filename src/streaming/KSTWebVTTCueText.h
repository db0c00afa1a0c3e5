#pragma once

#include <QString>

namespace KSTWebVTTCueText {

// Turns cue text as subtitle files carry it (SRT markup, stray "<", ">" and "&") into text that a WebVTT
// parser reads back as the same words: the italic, bold and underline tags are kept, every other tag is
// dropped with its text kept, character references stay, and any other "<", ">" or "&" is escaped. Escaping
// ">" also means no cue line can contain the "-->" that would end the cue early.
QString fromSRTText(const QString &srtText);

} // namespace KSTWebVTTCueText
