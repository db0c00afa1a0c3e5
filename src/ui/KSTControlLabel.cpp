#include "ui/KSTControlLabel.h"

#include <QString>
#include <QWidget>

void KSTControlLabel::set(QWidget *control, const QString &words)
{
    control->setToolTip(words);
    control->setAccessibleName(words);
}
