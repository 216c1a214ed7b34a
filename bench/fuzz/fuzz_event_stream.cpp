// Event-stream bytes as a watch receives them: cut into blocks, parsed and
// applied to the watch's copy of the location. The first byte chooses the
// chunk size, so blocks and characters split across reads are exercised;
// the blocks must come out the same whatever the chunking.
#include "core/database/event_stream.h"
#include "core/database/watched_value.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

using namespace quorvel;

namespace {

// The blocks of `bytes` fed `chunkSize` bytes at a time, or nothing when the
// bytes are not UTF-8.
std::optional<std::vector<QString>> blocksOf(QByteArrayView bytes, qsizetype chunkSize)
{
    EventStreamBuffer buffer;
    std::vector<QString> blocks;
    try {
        for (qsizetype at = 0; at < bytes.size(); at += chunkSize) {
            for (QString& block : buffer.feed(bytes.sliced(at, std::min(chunkSize, bytes.size() - at))))
                blocks.push_back(std::move(block));
        }
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    return blocks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunkSize = data[0] % 16 + 1;
    const QByteArrayView bytes(data + 1, static_cast<qsizetype>(size - 1));

    const auto whole = blocksOf(bytes, std::max<qsizetype>(bytes.size(), 1));
    const auto chunked = blocksOf(bytes, chunkSize);
    if (whole.has_value() != chunked.has_value() || (whole && *whole != *chunked))
        std::abort();
    if (!chunked)
        return 0;

    WatchedValue value;
    for (const QString& block : *chunked) {
        if (const auto event = parseEventBlock(block))
            value.apply(*event);
    }
    return 0;
}
