/*
 * Records each value a watch emits after follow() connects to it, in a list that the slot and the
 * returned Delivered share.
 */
#pragma once

#include "core/database/database_watch.h"

#include <QList>

#include <memory>
#include <optional>

// Everything a watch delivered, in order.
struct Delivered {
    quorvel::WatchSubscription subscription;
    // On the heap, so the slot's pointer stays valid when the Delivered is moved.
    std::shared_ptr<QList<std::optional<quorvel::Json>>> values =
        std::make_shared<QList<std::optional<quorvel::Json>>>();
};

inline Delivered follow(quorvel::WatchSubscription subscription)
{
    Delivered delivered{std::move(subscription)};
    QObject::connect(delivered.subscription.get(), &quorvel::DatabaseWatch::valueReceived, delivered.subscription.get(),
                     [values = delivered.values](const quorvel::JsonSnapshot& value) {
                         // An empty snapshot still adds an entry, a nullopt, so the size counts
                         // deliveries.
                         values->append(value ? std::optional(*value) : std::nullopt);
                     });
    return delivered;
}
