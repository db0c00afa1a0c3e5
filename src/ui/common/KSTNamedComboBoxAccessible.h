#pragma once

#include <QAccessibleWidget>

class QComboBox;

// A pop-up (a combo box that is not editable) given an accessible name, as a screen reader reads it: a combo box
// named by that name, its value the chosen item's text, its one child the list of items, and its press action
// opening or closing that list. Qt on Linux names every combo box by its chosen item, so that a reader would say
// "English, combo box" and never what is chosen.
//
// Threads: main thread only. Qt's accessibility cache makes and owns it (install() has it made for every named
// pop-up; the name must be set before the pop-up is first read) and deletes it with its combo box.
class KSTNamedComboBoxAccessible final : public QAccessibleWidget
{
public:
    explicit KSTNamedComboBoxAccessible(QComboBox *comboBox);

    // Has Qt make one for each named pop-up from now on; later calls do nothing.
    static void install();

    QString text(QAccessible::Text type) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

private:
    QComboBox &comboBox() const;
    QAccessibleInterface *list() const;
};
