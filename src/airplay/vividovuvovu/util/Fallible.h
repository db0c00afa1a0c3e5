#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace vividovuvovu {

// The outcome of a step that may fail: a value, or the error (by default its text) that ends the exchange.
template <typename T, typename E = QString>
class [[nodiscard]] Fallible final
{
public:
    Fallible(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    static Fallible failure(E error) { return Fallible(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(m_state); }
    const T &value() const { return std::get<0>(m_state); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    const E &error() const { return std::get<1>(m_state); }

private:
    template <std::size_t I, typename V>
    Fallible(std::in_place_index_t<I> index, V &&v)
        : m_state(index, std::forward<V>(v))
    {
    }

    std::variant<T, E> m_state;
};

// A step with nothing to return: empty on success, the error text on failure.
using Failure = std::optional<QString>;

} // namespace vividovuvovu
