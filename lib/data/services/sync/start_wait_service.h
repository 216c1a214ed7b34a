#pragma once

#include "core/database/value_stream.h"
#include "data/services/sync/start_barrier.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace quorvel {

class FirebaseRestService;

// The room's held play, at starts/{roomId}: beside the room, where readers of
// the room's own records never look.
class StartWaitService {
public:
    explicit StartWaitService(FirebaseRestService& rest) : _rest(rest) {}

    // Holds the room's start for the members not ready, stamped with the
    // database's time: the wait as stored, nothing when the write failed.
    QCoro::Task<std::optional<StartWait>> hold(QString roomId, QString byId, QString byName,
                                               std::chrono::milliseconds bound);
    // The wait is over: carried out, or given up by the one who pressed.
    QCoro::Task<> clear(QString roomId);
    ValueStream<std::optional<StartWait>> watch(const QString& roomId);

private:
    FirebaseRestService& _rest;
};

} // namespace quorvel
