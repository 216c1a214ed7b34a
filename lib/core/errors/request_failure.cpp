/*
 * Keeps the French wording for a server that answers but rejects the key.
 */
#include "core/errors/request_failure.h"

namespace quorvel {

QString keyRefusalText()
{
    return QStringLiteral("Le serveur répond, mais refuse la clé.");
}

} // namespace quorvel
