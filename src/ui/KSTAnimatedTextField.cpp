#include "ui/KSTAnimatedTextField.h"

#include "util/KSTLog.h"

KSTAnimatedTextField::KSTAnimatedTextField(QWidget *parent)
    : QLabel(parent)
{
    m_timer.setInterval(660);
    connect(&m_timer, &QTimer::timeout, this, &KSTAnimatedTextField::update);
}

void KSTAnimatedTextField::setStringValues(const QStringList &values)
{
    m_stringValues = values;
    int widest = 0;
    for (const QString &value : values)
        widest = qMax(widest, fontMetrics().horizontalAdvance(value));
    setFixedWidth(widest);
    setText(values.isEmpty() ? QString() : values.first());
    if (values.size() < 2)
        m_timer.stop();
}

void KSTAnimatedTextField::setAnimating(bool animating)
{
    if (animating == isAnimating())
        return;
    if (!animating) {
        m_timer.stop();
        return;
    }
    if (m_stringValues.size() < 2) {
        KST_LOG_ERROR(KSTLogContextGeneral, this, "stringValues parameter must contain more than 1 value: %s",
                      qUtf8Printable(m_stringValues.join(QStringLiteral(", "))));
        return;
    }
    m_timer.start();
}

void KSTAnimatedTextField::update()
{
    m_currentValueIndex = m_currentValueIndex + 1 >= m_stringValues.size() ? 0 : m_currentValueIndex + 1;
    setText(m_stringValues.value(m_currentValueIndex));
}
