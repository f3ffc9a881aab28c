// The one failure of tarnwick-publish: bad input or a step that went wrong; the tool exits with 1.
#pragma once

#include <stdexcept>

namespace tw::publish {

class PublishError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace tw::publish
