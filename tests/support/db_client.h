#pragma once

#include "core/database/firebase_rest_service.h"
#include "db_server.h"

#include <QObject>

#include <memory>

// A database client talking to the test's own quorvel-db.
inline std::unique_ptr<quorvel::FirebaseRestService> restClientFor(const DbServer& server)
{
    return std::make_unique<quorvel::FirebaseRestService>(
        quorvel::FirebaseRestSettings{.server = {server.baseUrl().toString(), QStringLiteral("test-key")}});
}

// Base of a test class that runs against a quorvel-db of its own through one
// database client: its initTestCase calls QVERIFY(startDb()) first.
class DbTestCase : public QObject {
protected:
    bool startDb()
    {
        if (!m_server.start())
            return false;
        m_rest = restClientFor(m_server);
        return true;
    }

    DbServer m_server;
    std::unique_ptr<quorvel::FirebaseRestService> m_rest;
};
