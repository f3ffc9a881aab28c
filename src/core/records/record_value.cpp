// Comparison and naming of record values.
#include "core/records/record_value.h"

namespace tw::common {

bool operator==(const RecordValue& a, const RecordValue& b)
{
    return a.m_value == b.m_value;
}

const char* kind_name(const RecordValue& value)
{
    static constexpr const char* names[] = {"none", "boolean", "integer", "float", "text", "sequence", "map"};
    return names[value.variant().index()];
}

} // namespace tw::common
