#pragma once

#include <QString>

#include <cstdint>

namespace quorvel {

// FNV-1a over the UTF-8 bytes: the same value on every run and every platform,
// so an id keeps its colour on every client.
inline std::uint32_t stableHash(const QString& text)
{
    std::uint32_t hash = 2166136261U;
    for (const char byte : text.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 16777619U;
    }
    return hash;
}

} // namespace quorvel
