#pragma once

#include "core/utils/json.h"
#include "data/models/date_time.h"

#include <QList>
#include <QString>

namespace quorvel {

// One member of a room. A value: copies are independent and never change.
struct ParticipantModel {
    QString id;
    QString name;
    bool isHost = false;
    bool isReady = false;
    Instant joinedAt{};

    // Throws RecordFormatError on a member of the wrong type.
    static ParticipantModel fromJson(const Json& json);
    Json toJson() const;

    // A stored participant list: nothing or null is empty; an array of
    // objects, or an object of them keyed by array indices (a list with
    // gaps), read in index order; anything else throws RecordFormatError.
    static QList<ParticipantModel> listFromJson(const Json* json);
    static Json listToJson(const QList<ParticipantModel>& participants);

    friend bool operator==(const ParticipantModel&, const ParticipantModel&) = default;
};

size_t qHash(const ParticipantModel& participant, size_t seed = 0) noexcept;

} // namespace quorvel
