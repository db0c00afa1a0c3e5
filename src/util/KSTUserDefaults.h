#pragma once

#include <QObject>
#include <QSettings>
#include <QVariant>
#include <QVariantMap>

#include <mutex>

// The user's settings over two layers: values the user (or the program on the user's behalf) wrote, kept in an
// INI file, and registered defaults, kept in memory only. A read gives the user's value, else the registered
// one, else an invalid QVariant.
// Reads and writes are safe from any thread. `changed(key)` is emitted on the thread this object lives on (the
// main thread for the application's) after every write or removal: at once when written there, queued otherwise.
// The application makes its settings once, where it starts, and hands them to whatever reads them; main() owns them
// for the whole run (tests own theirs).
class KSTUserDefaults final : public QObject
{
    Q_OBJECT

public:
    // The file of the application's settings: $XDG_CONFIG_HOME/Norva/Kestro.ini (~/.config/… when unset).
    static QString standardFileName();

    // Settings in the INI file at `fileName`, which is made (or tightened to) 0600 in a folder of mode 0700. A file
    // that cannot be decoded is copied aside (KSTDamagedFile) before anything is written over it.
    explicit KSTUserDefaults(const QString &fileName, QObject *parent = nullptr);
    ~KSTUserDefaults() override;

    QString fileName() const;
    // Logs, once, that the file could not be read or decoded when this object was made, naming it. Called once
    // logging is set up (the settings say how it is set up).
    void logReadProblem();

    QVariant value(const QString &key) const;
    bool contains(const QString &key) const { return value(key).isValid(); }
    bool isSetByUser(const QString &key) const;

    // Typed reads; a missing key or a value of another kind reads as false / 0 / empty.
    // Strings read as booleans the usual way: "YES", "true", "1" … are true; "NO", "false", "0" are false.
    bool boolValue(const QString &key) const;
    qint64 integerValue(const QString &key) const;
    double doubleValue(const QString &key) const;
    QString stringValue(const QString &key) const;
    QStringList stringListValue(const QString &key) const;
    QVariantMap mapValue(const QString &key) const;
    QByteArray dataValue(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Adds to (and replaces in) the registered layer. Registering emits nothing.
    void registerDefaults(const QVariantMap &defaults);
    // Registers the dictionary of an XML property list file (a Qt resource path works too). A missing or
    // malformed file registers nothing, logs one warning and answers false.
    bool registerDefaultsFromPropertyList(const QString &path);

    // Writes pending changes now and reads those of other processes. Changes are otherwise written from the
    // event loop of this object's thread shortly after they are made, and when the object goes.
    void sync();

    // The boolean reading of any value as `boolValue` does it.
    static bool boolFromVariant(const QVariant &value);

signals:
    void changed(const QString &key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void announce(const QString &key);

    mutable std::mutex m_mutex; // guards both layers
    QSettings *m_settings;      // child: moves with this object to its thread, so its batched writes run there
    QVariantMap m_registered;
    QString m_readProblem; // what went wrong reading the file, until it is logged
};
