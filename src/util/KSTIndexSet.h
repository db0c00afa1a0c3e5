#pragma once

#include <QtGlobal>

#include <set>

// A sorted set of unique row indexes (dragged playlist rows, selections).
using KSTIndexSet = std::set<qint64>;
