#pragma once

#include "util/KSTError.h"

#include <QString>

namespace KSTTemporaryFile {

// Creates a new, empty file with a unique name in the user's temporary folder and returns its path: the template
// (ending in "XXXXXX"; its last six X become unique characters), a dot and the extension. On failure (the folder
// is missing or full, a template without six X) returns an empty string and sets *error, when given, to the
// KSTPOSIXErrorDomain error.
QString nv_pathToNewTemporaryFileWithTemplate(const QString &fileTemplate, const QString &extension,
                                              KSTError *error = nullptr);

} // namespace KSTTemporaryFile
