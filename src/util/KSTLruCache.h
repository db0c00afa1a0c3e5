#pragma once

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// A thread-safe cache that keeps at most `countLimit` entries whose costs (bytes) add up to at most
// `totalCostLimit`; a limit of 0 means none. When an insert takes it past a limit, the least recently used entries
// go first (a successful read counts as a use). An entry whose own cost is above the cost limit is not kept.
// The eviction callback is told of every entry the cache drops because of its limits (not of explicit removals
// or replacements); it runs after the cache's lock is released, so it may use the cache.
template <class Key, class Value, class Hash = std::hash<Key>>
class KSTLruCache final
{
public:
    using EvictionCallback = std::function<void(const Key &, const Value &)>;

    explicit KSTLruCache(std::size_t countLimit = 0, qint64 totalCostLimit = 0)
        : m_countLimit(countLimit)
        , m_totalCostLimit(totalCostLimit)
    {
    }

    void setEvictionCallback(EvictionCallback callback)
    {
        std::lock_guard lock(m_mutex);
        m_evicted = std::move(callback);
    }

    void setLimits(std::size_t countLimit, qint64 totalCostLimit)
    {
        Evictions evictions;
        {
            std::lock_guard lock(m_mutex);
            m_countLimit = countLimit;
            m_totalCostLimit = totalCostLimit;
            evictions = trim();
        }
        notify(evictions);
    }

    void insert(const Key &key, Value value, qint64 cost = 0)
    {
        Evictions evictions;
        {
            std::lock_guard lock(m_mutex);
            eraseLocked(key);
            if (m_totalCostLimit > 0 && cost > m_totalCostLimit)
                return;
            m_order.push_front({key, std::move(value), cost});
            m_index.emplace(key, m_order.begin());
            m_totalCost += cost;
            evictions = trim();
        }
        notify(evictions);
    }

    std::optional<Value> value(const Key &key)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return std::nullopt;
        m_order.splice(m_order.begin(), m_order, found->second);
        return found->second->value;
    }

    bool contains(const Key &key) const
    {
        std::lock_guard lock(m_mutex);
        return m_index.count(key) != 0;
    }

    void remove(const Key &key)
    {
        std::lock_guard lock(m_mutex);
        eraseLocked(key);
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_order.clear();
        m_index.clear();
        m_totalCost = 0;
    }

    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_order.size();
    }

    qint64 totalCost() const
    {
        std::lock_guard lock(m_mutex);
        return m_totalCost;
    }

private:
    struct Entry
    {
        Key key;
        Value value;
        qint64 cost;
    };
    using Evictions = std::pair<EvictionCallback, std::vector<Entry>>;

    void eraseLocked(const Key &key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return;
        m_totalCost -= found->second->cost;
        m_order.erase(found->second);
        m_index.erase(found);
    }

    Evictions trim()
    {
        Evictions evictions{m_evicted, {}};
        while (!m_order.empty()
               && ((m_countLimit > 0 && m_order.size() > m_countLimit)
                   || (m_totalCostLimit > 0 && m_totalCost > m_totalCostLimit))) {
            Entry &oldest = m_order.back();
            m_totalCost -= oldest.cost;
            m_index.erase(oldest.key);
            evictions.second.push_back(std::move(oldest));
            m_order.pop_back();
        }
        return evictions;
    }

    static void notify(const Evictions &evictions)
    {
        if (evictions.first) {
            for (const Entry &entry : evictions.second)
                evictions.first(entry.key, entry.value);
        }
    }

    mutable std::mutex m_mutex; // guards everything below
    std::size_t m_countLimit;
    qint64 m_totalCostLimit;
    EvictionCallback m_evicted;
    std::list<Entry> m_order; // most recently used first
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> m_index;
    qint64 m_totalCost = 0;
};
