#pragma once

#include <QAccessibleWidget>

class KSTScrubber;

// The scrubber as a screen reader reads and moves it: a slider, named by the scrubber's accessible name, whose
// value is the position in seconds from the scrubber's minimum to the movie's length, in steps of the arrow keys'
// movement; its text value is the time as the position label shows it. Setting the value, and the increase and
// decrease actions, seek as the arrow keys do (KSTScrubber::seekTo); a disabled scrubber (no movie) takes none.
//
// Threads: main thread only. Qt's accessibility cache makes and owns it (install() has it made for every
// scrubber) and deletes it with its scrubber.
class KSTScrubberAccessible final : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit KSTScrubberAccessible(KSTScrubber *scrubber);

    // Has Qt make one for each scrubber from now on; later calls do nothing.
    static void install();

    void *interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text type) const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant &value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    KSTScrubber &scrubber() const;
};
