// The value held by an encrypted record file: none, boolean, integer, float, text, sequence or text-keyed
// map.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tw::common {

class RecordValue;
using RecordList = std::vector<RecordValue>;
using RecordMap = std::map<std::string, RecordValue>;

class RecordValue
{
public:
    using Variant =
        std::variant<std::monostate, bool, std::int64_t, double, std::string, RecordList, RecordMap>;

    RecordValue() = default;
    RecordValue(std::nullptr_t) {}
    // Exactly bool: other arithmetic types must not slide into it through a conversion.
    template <typename T>
    requires std::same_as<T, bool> RecordValue(T value) : m_value(value) {}
    template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>) RecordValue(T value)
        : m_value(static_cast<std::int64_t>(value))
    {}
    RecordValue(double value) : m_value(value) {}
    RecordValue(std::string value) : m_value(std::move(value)) {}
    // Without this a string literal would become a boolean.
    RecordValue(const char* value) : m_value(std::string(value)) {}
    RecordValue(RecordList value) : m_value(std::move(value)) {}
    RecordValue(RecordMap value) : m_value(std::move(value)) {}

    bool is_none() const { return std::holds_alternative<std::monostate>(m_value); }

    // The held alternative, or nullptr when the value is of another kind.
    template <typename T> const T* get_if() const { return std::get_if<T>(&m_value); }
    template <typename T> T* get_if() { return std::get_if<T>(&m_value); }

    const Variant& variant() const { return m_value; }

    // Same kind and equal contents; floats compare as numbers, so NaN equals nothing.
    friend bool operator==(const RecordValue& a, const RecordValue& b);

private:
    Variant m_value;
};

// Name of the value's kind ("none", "boolean", "integer", "float", "text", "sequence", "map").
const char* kind_name(const RecordValue& value);

} // namespace tw::common
