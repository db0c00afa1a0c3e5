#include "command/KSTHardwareEncoderProbe.h"

#include "command/KSTCommandSettingsKeys.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "util/KSTLog.h"
#include "util/KSTProcess.h"
#include "util/KSTUserDefaults.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

struct KSTHardwareEncoderProbe::State
{
    explicit State(QString folder)
        : renderNodeFolder(std::move(folder))
    {
    }

    const QString renderNodeFolder;

    std::mutex mutex; // guards the fields below
    bool searched = false;
    bool searching = false;
    bool searchAgain = false; // asked for while a search ran, which may have looked before the reason arose
    std::optional<QString> device;
    std::vector<Answer> waiting; // for the end of the search under way

    // Tries the nodes in order, each trial from the end of the one before, on the process runner's reaper thread.
    static void searchFrom(const std::shared_ptr<State> &state, QStringList nodes);
    static void searchDidEnd(const std::shared_ptr<State> &state, const std::optional<QString> &device);
};

namespace {

// The render nodes of the folder that open like a device, in name order.
QStringList openableRenderNodes(const QString &folder)
{
    const QDir renderNodes(folder, QStringLiteral("renderD*"), QDir::Name, QDir::System);
    QStringList openable;
    for (const QString &name : renderNodes.entryList()) {
        const QString node = renderNodes.filePath(name);
        const int fd = ::open(QFile::encodeName(node).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::close(fd);
        openable << node;
    }
    return openable;
}

} // namespace

void KSTHardwareEncoderProbe::State::searchFrom(const std::shared_ptr<State> &state, QStringList nodes)
{
    if (nodes.isEmpty()) {
        searchDidEnd(state, std::nullopt);
        return;
    }
    // A node can exist without a driver that encodes H.264: one frame tells.
    const QString node = nodes.takeFirst();
    const auto process = KSTFFMPEGTaskFactory::hardwareEncoderTrialTaskWithDevice(node);
    process->setTimeout(std::chrono::seconds(10));
    process->setTerminationHandler([state, node, nodes](const KSTProcessResult &result) {
        if (result.ending == KSTProcessResult::Ending::Exited && result.status == 0 && !result.timedOut)
            searchDidEnd(state, node);
        else
            searchFrom(state, nodes);
    });
    process->launch();
}

void KSTHardwareEncoderProbe::State::searchDidEnd(const std::shared_ptr<State> &state,
                                                  const std::optional<QString> &device)
{
    KST_LOG_INFO(KSTLogContextEncoding, state.get(), "Hardware H.264 encoder: %s",
                 device ? qUtf8Printable(*device) : "none");
    std::vector<Answer> waiting;
    bool again = false;
    {
        std::lock_guard lock(state->mutex);
        state->device = device;
        state->searched = true;
        again = std::exchange(state->searchAgain, false);
        state->searching = again;
        // Those waiting get the answer of the last search asked for, which looked after their reason arose.
        if (!again)
            waiting.swap(state->waiting);
    }
    if (again)
        searchFrom(state, openableRenderNodes(state->renderNodeFolder));
    for (const Answer &answer : waiting)
        answer(device);
}

KSTHardwareEncoderProbe::KSTHardwareEncoderProbe(const QString &renderNodeFolder)
    : m_state(std::make_shared<State>(renderNodeFolder))
{
}

KSTHardwareEncoderProbe::~KSTHardwareEncoderProbe()
{
    QObject::disconnect(m_settingConnection);
}

std::optional<QString> KSTHardwareEncoderProbe::device()
{
    bool first = false;
    std::optional<QString> found;
    {
        std::lock_guard lock(m_state->mutex);
        first = !m_state->searched && !m_state->searching;
        found = m_state->device;
    }
    if (first)
        search();
    return found;
}

void KSTHardwareEncoderProbe::whenAnswered(Answer answer)
{
    std::optional<QString> kept;
    bool answered = false;
    bool startFirst = false;
    {
        std::lock_guard lock(m_state->mutex);
        answered = m_state->searched && !m_state->searching;
        if (answered) {
            kept = m_state->device;
        } else {
            startFirst = !m_state->searching;
            m_state->waiting.push_back(std::move(answer));
        }
    }
    if (answered)
        answer(kept);
    else if (startFirst)
        search();
}

bool KSTHardwareEncoderProbe::hasSearched() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->searched;
}

void KSTHardwareEncoderProbe::search()
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->searching) {
            m_state->searchAgain = true;
            return;
        }
        m_state->searching = true;
    }
    // The trials hold the state, not the probe: a probe destroyed meanwhile waits for nothing.
    State::searchFrom(m_state, openableRenderNodes(m_state->renderNodeFolder));
}

void KSTHardwareEncoderProbe::followSetting(KSTUserDefaults &defaults)
{
    QObject::disconnect(m_settingConnection);
    const QString key = KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding;
    m_settingConnection = QObject::connect(&defaults, &KSTUserDefaults::changed, &defaults,
                                           [this, &defaults, key](const QString &changed) {
                                               if (changed == key && defaults.boolValue(key))
                                                   search();
                                           });
    if (defaults.boolValue(key))
        search();
}
