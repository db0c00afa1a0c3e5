#include "app/crash/KSTCodeDirectoryHash.h"

#include <QByteArray>

#include <elf.h>
#include <link.h>

namespace {

// Walks the notes of one PT_NOTE segment; each note is a header, then its name and its description, each padded
// to four bytes.
std::optional<QByteArray> buildIDInNotes(const char *begin, size_t size)
{
    const char *at = begin;
    const char *end = begin + size;
    const auto padded = [](size_t n) { return (n + 3) & ~size_t(3); };
    while (size_t(end - at) >= sizeof(ElfW(Nhdr))) {
        const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(at);
        const char *name = at + sizeof(ElfW(Nhdr));
        const char *description = name + padded(note->n_namesz);
        const char *next = description + padded(note->n_descsz);
        if (next > end || next < at)
            break;
        if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0)
            return QByteArray(description, qsizetype(note->n_descsz));
        at = next;
    }
    return std::nullopt;
}

int visitMainExecutable(struct dl_phdr_info *info, size_t, void *data)
{
    // The first object the dynamic linker lists is the main program.
    auto *result = static_cast<std::optional<QByteArray> *>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE)
            continue;
        *result = buildIDInNotes(reinterpret_cast<const char *>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz);
        if (*result)
            break;
    }
    return 1;
}

} // namespace

namespace KSTCodeDirectoryHash {

std::optional<QString> ofMainExecutable()
{
    std::optional<QByteArray> buildID;
    dl_iterate_phdr(visitMainExecutable, &buildID);
    if (!buildID || buildID->isEmpty())
        return std::nullopt;
    return QString::fromLatin1(buildID->toHex());
}

} // namespace KSTCodeDirectoryHash
