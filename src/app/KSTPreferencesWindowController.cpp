#include "app/KSTPreferencesWindowController.h"

#include "app/KSTAppSettingsKeys.h"
#include "app/KSTMediaKeysEventsController.h"
#include "app/KSTUpdateChecker.h"
#include "cast/KSTCastSettingsKeys.h"
#include "command/KSTCommandSettingsKeys.h"
#include "command/KSTHardwareEncoderProbe.h"
#include "media/KSTAudioTrackSelectionController.h"
#include "media/KSTMediaSettingsKeys.h"
#include "media/KSTSubtitlesTrackSelectionController.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackMonitor.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylist.h"
#include "streaming/KSTStreamingSettingsKeys.h"
#include "ui/KSTFocusRing.h"
#include "ui/KSTPlayerWindowController.h"
#include "ui/common/KSTNamedComboBoxAccessible.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "ui/common/KSTWindowCloseKeys.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"
#include "util/KSTUserDefaults.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// How often the hardware encoder's answer is looked for until it is known.
constexpr std::chrono::milliseconds HardwareEncoderPollInterval{250};

QWidget *makeView()
{
    auto *view = new QWidget;
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(20, 16, 20, 16);
    return view;
}

QVBoxLayout *layoutOf(QWidget *view)
{
    return static_cast<QVBoxLayout *>(view->layout());
}

} // namespace

KSTPreferencesWindowController::HardwareEncoderAnswer
KSTPreferencesWindowController::hardwareEncoderAnswer(KSTHardwareEncoderProbe *probe)
{
    return [probe]() -> std::optional<bool> {
        if (!probe)
            return false;
        // The first question starts the search; its answer counts once a search has finished.
        const bool available = probe->device().has_value();
        if (!probe->hasSearched())
            return std::nullopt;
        return available;
    };
}

KSTPreferencesWindowController::KSTPreferencesWindowController(KSTUserDefaults &defaults,
                                                               HardwareEncoderAnswer hardwareEncoder, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_hardwareEncoder(std::move(hardwareEncoder))
    , m_window(std::make_unique<QMainWindow>())
{
    KSTNamedComboBoxAccessible::install();
    m_toolbar = m_window->addToolBar(tr("Preferences"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setEnabled(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto *group = new QActionGroup(m_toolbar);
    group->setExclusive(true);
    for (int pane = 0; pane < PaneCount; ++pane) {
        QAction *item = m_toolbar->addAction(paneLabel(Pane(pane)));
        item->setCheckable(true);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, pane] { didSelectToolbarItem(Pane(pane)); });
        m_toolbarItems[pane] = item;
        toolbarButton(Pane(pane))->installEventFilter(this);
    }
    // The keys of the desktop's tabbed dialogs. X delivers Shift+Tab as Backtab.
    const auto stepOnKeys = [this](int step, const QList<QKeySequence> &keys) {
        auto *action = new QAction(m_window.get());
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, [this, step] { stepPane(step); });
        m_window->addAction(action);
    };
    stepOnKeys(1, {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)});
    stepOnKeys(-1,
               {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                QKeySequence(Qt::CTRL | Qt::Key_PageUp)});
    // Whatever has the focus is ringed, as in the player window: the style's own mark is faint on the dark look.
    new KSTFocusRing(m_window.get());

    // Escape and Ctrl+W close it, as they close the desktop's other preference windows.
    KSTWindowCloseKeys::closeWithKeys(m_window.get());

    m_views[General].reset(makeGeneralView());
    m_views[Video].reset(makeVideoView());
    m_views[Audio].reset(makeAudioView());
    m_views[Subtitles].reset(makeSubtitlesView());
    m_views[Advanced].reset(makeAdvancedView());
    connect(&m_defaults, &KSTUserDefaults::changed, this, &KSTPreferencesWindowController::settingChanged);

    m_hardwareEncoderPoll = new QTimer(this);
    m_hardwareEncoderPoll->setInterval(HardwareEncoderPollInterval);
    connect(m_hardwareEncoderPoll, &QTimer::timeout, this, &KSTPreferencesWindowController::updateHardwareEncoding);
    updateHardwareEncoding();

    didSelectToolbarItem(General);
}

KSTPreferencesWindowController::~KSTPreferencesWindowController()
{
    // The view in the window is also owned here: it leaves the window before the window goes.
    m_window->takeCentralWidget();
    m_window.reset();
}

QString KSTPreferencesWindowController::paneLabel(Pane pane)
{
    switch (pane) {
    case General:
        return tr("General");
    case Video:
        return tr("Video");
    case Audio:
        return tr("Audio");
    case Subtitles:
        return tr("Subtitles");
    case Advanced:
        return tr("Advanced");
    case PaneCount:
        break;
    }
    KST_ASSERT(false, "toolbar item should be known", QString());
}

void KSTPreferencesWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QCheckBox *KSTPreferencesWindowController::checkBoxForKey(const QString &key) const
{
    for (const auto &[boxKey, box] : m_checkBoxes)
        if (boxKey == key)
            return box;
    return nullptr;
}

QToolButton *KSTPreferencesWindowController::toolbarButton(Pane pane) const
{
    return qobject_cast<QToolButton *>(m_toolbar->widgetForAction(m_toolbarItems[pane]));
}

void KSTPreferencesWindowController::didSelectToolbarItem(Pane pane)
{
    KST_ASSERT(pane >= 0 && pane < PaneCount, "toolbar item should be known");
    // Focus in the pane going away, or on its button, goes to the button of the pane shown.
    QWidget *focus = QApplication::focusWidget();
    const QWidget *shown = m_window->centralWidget();
    const bool focusMoves =
        pane != m_selectedPane && focus && ((shown && shown->isAncestorOf(focus)) || m_toolbar->isAncestorOf(focus));
    m_selectedPane = pane;
    m_window->setWindowTitle(paneLabel(pane));
    m_toolbarItems[pane]->setChecked(true);
    for (int other = 0; other < PaneCount; ++other)
        toolbarButton(Pane(other))->setFocusPolicy(other == pane ? Qt::TabFocus : Qt::NoFocus);
    switchToView(m_views[pane].get());
    if (focusMoves)
        toolbarButton(pane)->setFocus(Qt::OtherFocusReason);
}

void KSTPreferencesWindowController::stepPane(int step)
{
    didSelectToolbarItem(Pane((m_selectedPane + step + PaneCount) % PaneCount));
}

bool KSTPreferencesWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // The arrows on the focused pane button, as on the tabs of a tabbed dialog.
    if (event->type() == QEvent::KeyPress && watched == toolbarButton(m_selectedPane)) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            stepPane(key == Qt::Key_Right ? 1 : -1);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void KSTPreferencesWindowController::switchToView(QWidget *view)
{
    QWidget *current = m_window->centralWidget();
    if (current == view)
        return;
    if (!current) {
        m_window->setCentralWidget(view);
        m_window->resize(qMax(m_window->sizeHint().width(), 480), m_window->sizeHint().height());
        return;
    }
    // The window grows or shrinks by the difference of the views, its top edge (Qt's y) staying where it is.
    const int delta = view->sizeHint().height() - current->sizeHint().height();
    const QRect frame = m_window->geometry();
    m_window->takeCentralWidget();
    current->setParent(nullptr);
    m_window->setCentralWidget(view);
    view->show();
    m_window->setGeometry(frame.x(), frame.y(), frame.width(), frame.height() + delta);
}

QCheckBox *KSTPreferencesWindowController::addCheckBox(QWidget *view, const QString &title, const QString &key)
{
    auto *box = new QCheckBox(title, view);
    box->setChecked(m_defaults.boolValue(key));
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) { m_defaults.setValue(key, on); });
    m_checkBoxes.append({key, box});
    layoutOf(view)->addWidget(box);
    return box;
}

QComboBox *KSTPreferencesWindowController::addLanguagePopUpRow(QFormLayout &form, const QString &name,
                                                               const QString &key)
{
    QComboBox *popUp = addPopUpRow(form, name);
    const KSTTrackSelectionMenuItems items = key == KSTMediaSettingsKeys::AudioTrackSelectionLanguage
        ? KSTAudioTrackSelectionController::menuItems(m_defaults)
        : KSTSubtitlesTrackSelectionController::menuItems(m_defaults);
    for (const KSTTrackSelectionMenuItem &item : items) {
        if (item.isSeparator)
            popUp->insertSeparator(popUp->count());
        else
            popUp->addItem(item.title, item.value);
    }
    selectLanguageItem(popUp, key);
    connect(popUp, &QComboBox::activated, this,
            [this, popUp, key](int index) { m_defaults.setValue(key, popUp->itemData(index).toString()); });
    return popUp;
}

QComboBox *KSTPreferencesWindowController::addPopUpRow(QFormLayout &form, const QString &name)
{
    auto *popUp = new QComboBox;
    // Named before anything reads it: screen readers get its interface once (KSTNamedComboBoxAccessible).
    popUp->setAccessibleName(name);
    form.addRow(tr("%1:").arg(name), popUp);
    return popUp;
}

void KSTPreferencesWindowController::selectLanguageItem(QComboBox *popUp, const QString &key)
{
    // A stored code that no item offers leaves the pop-up without a selection rather than showing another. The
    // system language is offered only when the system names one; without one it means no preference, which the
    // pop-up then shows.
    const QString stored = m_defaults.stringValue(key);
    int index = popUp->findData(stored);
    if (index < 0 && stored == QLatin1String("system"))
        index = popUp->findData(QString());
    const QSignalBlocker blocker(popUp);
    popUp->setCurrentIndex(index);
}

QWidget *KSTPreferencesWindowController::makeGeneralView()
{
    QWidget *view = makeView();
    addCheckBox(view, tr("Replace the playlist when opening files"),
                KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles);
    addCheckBox(view, tr("Connect to the receiver when a movie is loaded"),
                KSTPlaybackSettingsKeys::EnableConnectOnLoad);
    addCheckBox(view, tr("Pause after connecting on load"), KSTUISettingsKeys::EnableConnectAndPauseOnLoad);
    addCheckBox(view, tr("Move watched movies to the history"), KSTPlaybackSettingsKeys::MoveWatchedMoviesToHistory);
    addCheckBox(view, tr("Control playback with the media keys"), KSTAppSettingsKeys::EnableMediaKeys);
    addCheckBox(view, tr("Send anonymous usage statistics"), KSTPlaybackSettingsKeys::EnableUsageReporting);
    layoutOf(view)->addStretch();
    return view;
}

QWidget *KSTPreferencesWindowController::makeVideoView()
{
    QWidget *view = makeView();
    addCheckBox(view, tr("Pass H.264 video through without re-encoding when possible"),
                KSTCommandSettingsKeys::TranscodeAllowH264Passthrough);
    m_hardwareAcceleratedEncodingButton = addCheckBox(view, tr("Use hardware-accelerated encoding"),
                                                      KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding);
    m_hardwareAcceleratedEncodingDescription =
        new QLabel(tr("Encodes video with the graphics hardware, which is faster and uses less power."), view);
    m_hardwareAcceleratedEncodingDescription->setWordWrap(true);
    layoutOf(view)->addWidget(m_hardwareAcceleratedEncodingDescription);
    layoutOf(view)->addStretch();
    return view;
}

QWidget *KSTPreferencesWindowController::makeAudioView()
{
    QWidget *view = makeView();
    auto *form = new QFormLayout;
    m_audioLanguagePopUpButton =
        addLanguagePopUpRow(*form, tr("Preferred audio language"), KSTMediaSettingsKeys::AudioTrackSelectionLanguage);
    layoutOf(view)->addLayout(form);
    addCheckBox(view, tr("Prefer surround sound"), KSTMediaSettingsKeys::AudioTrackSelectionSurround);
    addCheckBox(view, tr("Send AAC audio to Chromecast receivers"), KSTCastSettingsKeys::ServeChromecastAAC);
    layoutOf(view)->addStretch();
    return view;
}

QWidget *KSTPreferencesWindowController::makeSubtitlesView()
{
    QWidget *view = makeView();
    addCheckBox(view, tr("Select subtitles automatically"), KSTMediaSettingsKeys::EnableAutoselectSubtitles);
    auto *form = new QFormLayout;
    m_subtitlesLanguagePopUpButton = addLanguagePopUpRow(*form, tr("Preferred subtitle language"),
                                                         KSTMediaSettingsKeys::SubtitlesTrackSelectionLocale);
    layoutOf(view)->addLayout(form);
    addCheckBox(view, tr("Burn text subtitles into the video"), KSTStreamingSettingsKeys::TranscodeBurnInTextSubtitles);
    layoutOf(view)->addStretch();
    return view;
}

QWidget *KSTPreferencesWindowController::makeAdvancedView()
{
    QWidget *view = makeView();
    addCheckBox(view, tr("Check for updates automatically"), KSTAppSettingsKeys::CheckForUpdates);
    addCheckBox(view, tr("Include pre-release versions"), KSTAppSettingsKeys::UseAppCastChannelBeta);
    m_lastCheckDateField = new QLabel(view);
    layoutOf(view)->addWidget(m_lastCheckDateField);
    updateLastCheckDate();

    auto *form = new QFormLayout;
    m_logLevelPopUpButton = addPopUpRow(*form, tr("System log level"));
    m_logLevelPopUpButton->addItem(tr("Off"), KSTLogLevelOff);
    m_logLevelPopUpButton->addItem(tr("Errors and Warnings"), KSTLogLevelErrorsAndWarnings);
    m_logLevelPopUpButton->addItem(tr("Debug"), KSTLogLevelDebug);
    m_logLevelPopUpButton->addItem(tr("All"), KSTLogLevelAll);
    selectLogLevelItem();
    connect(m_logLevelPopUpButton, &QComboBox::activated, this, [this](int index) {
        m_defaults.setValue(KSTAppSettingsKeys::LogLevel, m_logLevelPopUpButton->itemData(index).toUInt());
    });
    layoutOf(view)->addLayout(form);
    layoutOf(view)->addStretch();
    return view;
}

void KSTPreferencesWindowController::selectLogLevelItem()
{
    // Without a stored level the system log takes errors and warnings.
    const unsigned level = m_defaults.contains(KSTAppSettingsKeys::LogLevel)
        ? unsigned(m_defaults.integerValue(KSTAppSettingsKeys::LogLevel))
        : KSTLogLevelErrorsAndWarnings;
    const QSignalBlocker blocker(m_logLevelPopUpButton);
    m_logLevelPopUpButton->setCurrentIndex(m_logLevelPopUpButton->findData(level));
}

void KSTPreferencesWindowController::updateLastCheckDate()
{
    const QDateTime date = m_defaults.value(KSTAppSettingsKeys::LastUpdateCheckDate).toDateTime();
    // The development region's formats, like the rest of the untranslated interface.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    m_lastCheckDateField->setText(
        date.isValid() ? tr("Last checked: %1").arg(english.toString(date.toLocalTime(), QLocale::ShortFormat))
                       : tr("Last checked: Never"));
}

void KSTPreferencesWindowController::updateHardwareEncoding()
{
    const std::optional<bool> available = m_hardwareEncoder();
    if (!available) {
        m_hardwareEncoderPoll->start();
        return;
    }
    m_hardwareEncoderPoll->stop();
    // An encoder that is only busy now is still offered: it may be free when a movie plays.
    m_hardwareAcceleratedEncodingButton->setEnabled(*available);
    if (!*available) {
        m_hardwareAcceleratedEncodingDescription->setText(tr("Not supported on this computer"));
        m_hardwareAcceleratedEncodingDescription->setEnabled(false);
    }
}

void KSTPreferencesWindowController::settingChanged(const QString &key)
{
    if (QCheckBox *box = checkBoxForKey(key)) {
        const QSignalBlocker blocker(box);
        box->setChecked(m_defaults.boolValue(key));
    } else if (key == KSTMediaSettingsKeys::AudioTrackSelectionLanguage) {
        selectLanguageItem(m_audioLanguagePopUpButton, key);
    } else if (key == KSTMediaSettingsKeys::SubtitlesTrackSelectionLocale) {
        selectLanguageItem(m_subtitlesLanguagePopUpButton, key);
    } else if (key == KSTAppSettingsKeys::LastUpdateCheckDate) {
        updateLastCheckDate();
    } else if (key == KSTAppSettingsKeys::LogLevel) {
        selectLogLevelItem();
    }
}
