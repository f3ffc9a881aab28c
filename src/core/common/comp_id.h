// The identifier of this computer sent with error reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tw::common {

// The machine's 48-bit network hardware address in decimal; when it cannot be read, logs the reason
// and gives "R" followed by a random fraction in [0, 1).
std::string get_comp_id();

namespace detail {
// get_comp_id with the address read by `read_address`, which throws when there is none.
std::string comp_id_from(const std::function<std::uint64_t()>& read_address);
} // namespace detail

} // namespace tw::common
