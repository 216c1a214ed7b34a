#pragma once

#include "core/services/firebase_rest_service.h"
#include "db_server.h"

#include <memory>

// A database client talking to the test's own quorvel-db.
inline std::unique_ptr<quorvel::FirebaseRestService> restClientFor(const DbServer& server)
{
    return std::make_unique<quorvel::FirebaseRestService>(quorvel::FirebaseRestSettings{
        .databaseUrl = server.baseUrl().toString(), .apiKey = QStringLiteral("test-key")});
}
