// Date-time texts of stored records: any text either reads as an instant or
// is refused, and an instant that was read is written in a form that reads
// back as the same instant.
#include "data/models/date_time.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Instant> instant = parseIsoDateTime(text);
    if (!instant)
        return 0;
    const QString written = formatLocalDateTime(*instant);
    if (parseIsoDateTime(written.toStdString()) != instant)
        std::abort();
    return 0;
}
