#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class KSTProgressSpinner;
class QLabel;
class QPushButton;
class QWidget;

// A progress dialog: a spinning indicator, an activity text, a Stop button and a Help button that stays hidden
// unless both a target and an action are wired to it. Its owner shows it as a sheet on one of its windows and
// ends the sheet itself; it may show it again later with another text. The dialog never holds up quitting.
//
// Threads: main thread only. The window is made on first use of window() and belongs to this controller
// (while shown it is also a child of the window it covers, and goes with that window). Button targets are
// watched weakly: an action runs only while its target lives.
class KSTProgressDialogController final : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<void()>;

    // Makes no window yet.
    explicit KSTProgressDialogController(QObject *parent = nullptr);
    ~KSTProgressDialogController() override;

    QString activityDescription() const { return m_activityDescription; }
    void setActivityDescription(const QString &text);

    // Before the window exists the target and action are kept and wired when it is made.
    void setStopButtonTarget(QObject *target, Action action);
    // Also shows the Help button when both are given, hides it otherwise.
    void setHelpButtonTarget(QObject *target, Action action);

    // The dialog, made on first use.
    QDialog *window();
    bool isWindowLoaded() const { return m_window; }
    // The dialog's parts; null until the window is made.
    KSTProgressSpinner *progressIndicator() const;
    QLabel *activityLabel() const;
    QPushButton *stopButton() const;
    QPushButton *helpButton() const;

    // Opens the dialog as a sheet of `parentWindow`'s window (required): window-modal, with open(), never exec().
    void beginSheet(QWidget *parentWindow);
    // Takes the sheet off the screen.
    void endSheet();
    // The dialog is shown as a sheet of `parentWindow`'s window.
    bool isSheetOf(const QWidget *parentWindow) const;

private:
    struct ButtonWiring
    {
        QPointer<QObject> target;
        Action action;
        QMetaObject::Connection connection;
    };

    void windowDidLoad();
    // Connects the button to the wiring's action (dropping an earlier one); false when target or action is
    // missing.
    static bool wire(QPushButton *button, ButtonWiring &wiring);

    QString m_activityDescription;
    ButtonWiring m_stop;
    ButtonWiring m_help;
    QPointer<QDialog> m_window;
    // Children of m_window.
    KSTProgressSpinner *m_progressIndicator = nullptr;
    QLabel *m_activityLabel = nullptr;
    QPushButton *m_stopButton = nullptr;
    QPushButton *m_helpButton = nullptr;
};
