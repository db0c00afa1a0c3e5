#pragma once

#include <QString>

#include <optional>

// The identity of this build: the main executable's GNU build-id, as lower-case hexadecimal. Crash reports and
// the update check send it so that the maker can tell builds apart.
namespace KSTCodeDirectoryHash {

// None when the executable carries no build-id note (linked with --build-id=none). Any thread.
std::optional<QString> ofMainExecutable();

} // namespace KSTCodeDirectoryHash
