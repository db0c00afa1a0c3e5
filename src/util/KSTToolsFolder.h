#pragma once

#include <QString>

namespace KSTToolsFolder {

// The folder of the external tools (ffprobe, the segmenting ffmpeg): $KESTRO_TOOLS_DIR when set, else
// ../libexec/kestro beside the executable's folder (<prefix>/bin → <prefix>/libexec/kestro). Needs a
// QCoreApplication unless the variable is set. Read at every call.
QString path();

} // namespace KSTToolsFolder
