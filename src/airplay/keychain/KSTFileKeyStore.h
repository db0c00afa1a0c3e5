#pragma once

#include "airplay/keychain/KSTKeyStore.h"

#include <QCborMap>

// Items in one file, keychain.cbor, for computers without a Secret Service. The file is clear text guarded
// by its mode: 0600 in a 0700 folder, written whole to a new temporary file (O_EXCL, O_NOFOLLOW, 0600),
// synced and renamed over the old one. A file that is not a regular file of ours, or that group or others
// may read, is refused (KSTKeychainUnavailableError); so is one that cannot be opened (it stays as it is). One
// that cannot be decoded (damaged, or of another format version) is moved aside (KSTDamagedFile) with a warning,
// and the store starts empty.
// Read on every call, so several stores on the same folder agree.
class KSTFileKeyStore final : public KSTKeyStore
{
public:
    // $XDG_DATA_HOME/kestro (~/.local/share/kestro).
    static QString defaultFolder();

    explicit KSTFileKeyStore(QString folder);
    QString filePath() const;

    std::optional<QByteArray> get(const QString &service, const QString &account, KSTError *error = nullptr) override;
    bool remove(const QString &service, const QString &account, KSTError *error = nullptr) override;

protected:
    bool store(const QString &service, const QString &account, const QByteArray &value, KSTError *error) override;

private:
    static constexpr int kFormatVersion = 1;

    // Absent when the file cannot be used; an empty map when it does not exist or was moved aside.
    std::optional<QCborMap> readItems(KSTError *error);
    bool writeItems(const QCborMap &items, KSTError *error);

    QString m_folder;
    bool m_reportedUnreadable = false; // the log says once that the file cannot be opened
};
