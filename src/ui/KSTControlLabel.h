#pragma once

class QString;
class QWidget;

namespace KSTControlLabel {

// Gives an icon-only control its words: shown as its tool tip and read by screen readers as its name, so what the
// pointer shows and what is said stay the same words.
void set(QWidget *control, const QString &words);

} // namespace KSTControlLabel
