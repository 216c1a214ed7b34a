#pragma once

#include "core/errors/app_exception.h"
#include "core/errors/result.h"

#include <optional>

// The cause a failed result carries; nothing for a success, or a failure
// without one.
template <class T>
std::optional<quorvel::RequestFailure> causeOf(const quorvel::Result<T>& result)
{
    return result.isFailure() ? quorvel::requestFailureOf(result.exception()) : std::nullopt;
}

// The cause of a refused certificate.
inline quorvel::RequestFailure certificateRefused(quorvel::CertificateRefusal refusal)
{
    return {.cause = quorvel::RequestFailure::Cause::CertificateRefused, .certificate = refusal};
}
