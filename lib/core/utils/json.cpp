/*
 * A recursive walk through arrays and objects rejects NaN and infinity before the library writes
 * any text; the dump's indent of -1 then selects the compact form.
 */
#include "core/utils/json.h"

#include <cmath>
#include <stdexcept>

namespace quorvel {

namespace {

void requireFiniteNumbers(const Json& value)
{
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw std::invalid_argument("JSON cannot encode a non-finite number");
    if (value.is_structured()) {
        for (const auto& child : value)
            requireFiniteNumbers(child);
    }
}

} // namespace

std::string encodeJson(const Json& value)
{
    requireFiniteNumbers(value);
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

} // namespace quorvel
