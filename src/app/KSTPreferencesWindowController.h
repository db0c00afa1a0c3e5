#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class KSTHardwareEncoderProbe;
class KSTUserDefaults;
class QAction;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QMainWindow;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;

// The preferences window: a toolbar of five panes (General, Video, Audio, Subtitles, Advanced), one view per pane
// put into the window with the window's top edge kept in place. Every control writes its settings key at once, so
// the parts that follow the key see the change as it is made, and follows the key when something else changes it.
// The window remembers its pane while closed.
//
// By keyboard: Ctrl+Tab and Ctrl+Page Down show the next pane, Ctrl+Shift+Tab and Ctrl+Page Up the one before,
// wrapping around, as in the desktop's tabbed dialogs. The shown pane's button is one stop of the Tab order (the
// arrows move between the buttons, showing each pane); focus that was in a pane going away moves to that button.
// Whatever has the focus is ringed (KSTFocusRing). Screen readers name the pop-ups by their labels.
//
// Threads: main thread only; the hardware encoder's answer is asked for on a timer until it is known, never waited
// for. Made once by the application and kept for its life. Owns the window and the five views; `defaults` must
// outlive it.
class KSTPreferencesWindowController final : public QObject
{
    Q_OBJECT

public:
    enum Pane { General, Video, Audio, Subtitles, Advanced, PaneCount };

    // Whether the computer has a hardware H.264 encoder (busy or not); none while that is not known yet.
    using HardwareEncoderAnswer = std::function<std::optional<bool>()>;

    // The answers of `probe` (none: no hardware encoder), which must outlive the answer.
    static HardwareEncoderAnswer hardwareEncoderAnswer(KSTHardwareEncoderProbe *probe);

    KSTPreferencesWindowController(KSTUserDefaults &defaults, HardwareEncoderAnswer hardwareEncoder,
                                   QObject *parent = nullptr);
    ~KSTPreferencesWindowController() override;

    void showWindow();
    QMainWindow *window() const { return m_window.get(); }

    // The toolbar label of a pane; the window's title while the pane is shown.
    static QString paneLabel(Pane pane);
    // Shows the pane, as a click on its toolbar item does.
    void didSelectToolbarItem(Pane pane);
    // The toolbar's button of a pane.
    QToolButton *toolbarButton(Pane pane) const;
    Pane selectedPane() const { return m_selectedPane; }
    QAction *toolbarItem(Pane pane) const { return m_toolbarItems[pane]; }
    QWidget *paneView(Pane pane) const { return m_views[pane].get(); }

    QComboBox *audioLanguagePopUpButton() const { return m_audioLanguagePopUpButton; }
    QComboBox *subtitlesLanguagePopUpButton() const { return m_subtitlesLanguagePopUpButton; }
    QCheckBox *hardwareAcceleratedEncodingButton() const { return m_hardwareAcceleratedEncodingButton; }
    QLabel *hardwareAcceleratedEncodingDescription() const { return m_hardwareAcceleratedEncodingDescription; }
    QLabel *lastCheckDateField() const { return m_lastCheckDateField; }
    QComboBox *logLevelPopUpButton() const { return m_logLevelPopUpButton; }
    // The check box writing `key`, or null.
    QCheckBox *checkBoxForKey(const QString &key) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Shows the pane `step` places after (before, when negative) the shown one, wrapping around.
    void stepPane(int step);
    QWidget *makeGeneralView();
    QWidget *makeVideoView();
    QWidget *makeAudioView();
    QWidget *makeSubtitlesView();
    QWidget *makeAdvancedView();
    QCheckBox *addCheckBox(QWidget *view, const QString &title, const QString &key);
    // A pop-up beside its label, `name` and a colon; screen readers name the pop-up by `name` too.
    static QComboBox *addPopUpRow(QFormLayout &form, const QString &name);
    // The same for the languages of `key`, the stored one chosen.
    QComboBox *addLanguagePopUpRow(QFormLayout &form, const QString &name, const QString &key);
    void selectLanguageItem(QComboBox *popUp, const QString &key);
    void selectLogLevelItem();
    void updateLastCheckDate();
    void updateHardwareEncoding();
    void settingChanged(const QString &key);
    void switchToView(QWidget *view);

    KSTUserDefaults &m_defaults;
    HardwareEncoderAnswer m_hardwareEncoder;
    std::unique_ptr<QMainWindow> m_window;
    QToolBar *m_toolbar = nullptr;
    std::array<QAction *, PaneCount> m_toolbarItems{};
    std::array<std::unique_ptr<QWidget>, PaneCount> m_views;
    Pane m_selectedPane = General;
    QList<QPair<QString, QCheckBox *>> m_checkBoxes;
    QComboBox *m_audioLanguagePopUpButton = nullptr;
    QComboBox *m_subtitlesLanguagePopUpButton = nullptr;
    QCheckBox *m_hardwareAcceleratedEncodingButton = nullptr;
    QLabel *m_hardwareAcceleratedEncodingDescription = nullptr;
    QLabel *m_lastCheckDateField = nullptr;
    QComboBox *m_logLevelPopUpButton = nullptr;
    QTimer *m_hardwareEncoderPoll = nullptr;
};
