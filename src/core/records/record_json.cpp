// Mapping between record values and JSON, kept exact: integers stay integers, floats stay floats.
#include "core/records/record_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <vector>

namespace tw::common {
namespace {

using json = nlohmann::json;

// Converts in two separate ways. Towards JSON, a visitor walks the record recursively, builds a
// json tree and dumps it as text. From JSON, no tree is built: the parser calls RecordBuilder once
// per event, and the builder nests containers on a stack until the outermost value is complete.
// Failures met on either path leave as RecordJsonError, with the builder's first recorded message
// where there is one.
json to_json(const RecordValue& value)
{
    struct Visitor
    {
        json operator()(std::monostate) const { return nullptr; }
        json operator()(bool b) const { return b; }
        json operator()(std::int64_t n) const { return n; }
        json operator()(double d) const
        {
            // The library's dump writes a non-finite number as null, which would silently turn a
            // float into none on the way back.
            if (!std::isfinite(d))
                throw RecordJsonError("the record holds a float that JSON cannot show (NaN or infinity)");
            return d;
        }
        json operator()(const std::string& s) const { return s; }
        json operator()(const RecordList& list) const
        {
            json out = json::array();
            for (const auto& item : list)
                out.push_back(to_json(item));
            return out;
        }
        json operator()(const RecordMap& map) const
        {
            json out = json::object();
            for (const auto& [key, item] : map)
                out[key] = to_json(item);
            return out;
        }
    };
    return std::visit(Visitor{}, value.variant());
}

// Builds the record straight from the parser's events, so that a number's own text decides its kind.
class RecordBuilder
{
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(number_integer_t value) { return add(value); }
    bool number_unsigned(number_unsigned_t value)
    {
        // The parser reports non-negative integers here and negative ones through number_integer.
        // 9223372036854775807 passes; 9223372036854775808 would turn negative in the cast, so it
        // is refused.
        if (value > static_cast<number_unsigned_t>(INT64_MAX))
            return fail("integer out of range: " + std::to_string(value));
        return add(static_cast<std::int64_t>(value));
    }
    bool number_float(number_float_t value, const string_t& text)
    {
        // The parser falls back to a float when an integer does not fit in 64 bits:
        // 18446744073709551616 arrives here rounded. Its text has no fraction or exponent, which
        // tells it from a true float such as 5.0 or 1e3.
        if (text.find_first_of(".eE") == string_t::npos)
            return fail("integer out of range: " + text);
        if (!std::isfinite(value))
            return fail("number too large: " + text);
        return add(value);
    }
    bool string(string_t& value) { return add(std::move(value)); }
    bool binary(binary_t&) { return fail("binary values are not record values"); }
    bool start_object(std::size_t) { return open(RecordMap{}); }
    bool key(string_t& value)
    {
        // The key waits in its object's frame until the value arrives. A nested object pushes a
        // frame of its own, so the outer key survives it.
        m_stack.back().key = std::move(value);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(RecordList{}); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        return fail(error.what());
    }

    // Set only when a value completes with no container open, that is, for the outermost value.
    std::optional<RecordValue> result;
    std::string error;

private:
    struct Frame
    {
        RecordValue container;
        std::string key;
    };

    bool fail(std::string reason)
    {
        // Only the first reason is kept. Returning false makes the parser stop.
        if (error.empty())
            error = std::move(reason);
        return false;
    }

    bool add(RecordValue value)
    {
        if (m_stack.empty()) {
            result = std::move(value);
            return true;
        }
        Frame& top = m_stack.back();
        if (auto* list = top.container.get_if<RecordList>()) {
            list->push_back(std::move(value));
            return true;
        }
        // Only open pushes frames, with a list or a map, so a container that is not a list is a
        // map here. emplace leaves an existing entry alone and reports it, which is how a repeated
        // key is noticed.
        if (!top.container.get_if<RecordMap>()->emplace(top.key, std::move(value)).second)
            return fail("repeated key in an object: " + top.key);
        return true;
    }

    bool open(RecordValue container)
    {
        m_stack.push_back({std::move(container), {}});
        return true;
    }

    bool close()
    {
        // The frame must be popped before add runs, so that the value goes to its parent. For
        // {"a":[1]}, the list [1] leaves the stack, then joins the object under "a".
        RecordValue done = std::move(m_stack.back().container);
        m_stack.pop_back();
        return add(std::move(done));
    }

    std::vector<Frame> m_stack;
};

} // namespace

std::string record_to_json(const RecordValue& value, int indent)
{
    // Strings are not checked while the tree is built; dump throws type_error at the first invalid
    // UTF-8.
    try {
        return to_json(value).dump(indent);
    } catch (const json::type_error&) {
        throw RecordJsonError("the record holds text that is not UTF-8");
    }
}

RecordValue record_from_json(std::string_view text)
{
    RecordBuilder builder;
    const bool parsed = json::sax_parse(text, &builder);
    // Both tests count: for the text "1 2" the result is already set to 1 when the parser meets
    // the trailing text and fails.
    if (!parsed || !builder.result)
        throw RecordJsonError(builder.error.empty() ? "not JSON" : builder.error);
    return std::move(*builder.result);
}

} // namespace tw::common
