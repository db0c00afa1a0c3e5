#pragma once

// The keys that close the window in front, for the tests of every window and dialog that must close on them.

#include <QKeySequence>
#include <QList>
#include <QTest>

#include <utility>

namespace KSTClosingKeys {

// Each key with its name for a row.
inline QList<std::pair<const char *, QKeySequence>> all()
{
    return {{"Escape", QKeySequence(Qt::Key_Escape)}, {"Ctrl+W", QKeySequence(Qt::CTRL | Qt::Key_W)}};
}

// A "keys" column with a row for each key.
inline void addRows()
{
    QTest::addColumn<QKeySequence>("keys");
    for (const auto &[name, keys] : all())
        QTest::newRow(name) << keys;
}

} // namespace KSTClosingKeys
