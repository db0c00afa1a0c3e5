#pragma once

#include <QObject>

class QAbstractButton;

// Lets a focused button of the player pane act on the keys a focused button answers to: Space (which the button
// handles itself) and Return or Enter. While the button has the focus those keys are its own rather than the
// window's shortcuts, so Space on the focused play/pause button toggles once and Space on the focused Next button
// goes to the next movie instead of pausing.
//
// Threads: main thread only. A child of the button it serves.
class KSTButtonKeyboardActivation final : public QObject
{
    Q_OBJECT

public:
    static void install(QAbstractButton *button);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit KSTButtonKeyboardActivation(QAbstractButton *button);

    QAbstractButton *m_button;
};
