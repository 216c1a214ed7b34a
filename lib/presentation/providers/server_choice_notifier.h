#pragma once

#include "config/database_config.h"
#include "core/database/database_probe.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <variant>

namespace quorvel {

class FirebaseRestService;

// The database this run talks to, as the screens show and change it: its
// name, the invite to it, and another one taken from an invite (for this
// run) or chosen in the server dialog (kept in the user's settings).
// Changes are meant for the home screen, while no room is open.
class ServerChoiceNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The ProviderContainer owns the one server choice")
    // "Serveur local" for the bundled server on this machine (its own port),
    // else the host and the port.
    Q_PROPERTY(QString label READ label NOTIFY serverChanged)
    Q_PROPERTY(QString databaseUrl READ databaseUrl NOTIFY serverChanged)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY serverChanged)

public:
    explicit ServerChoiceNotifier(FirebaseRestService& rest, QObject* parent = nullptr);

    QString label() const;
    QString databaseUrl() const;
    bool hasKey() const;

    // The invite to this server, to the room `code` when given, with its key
    // unless that is the build's placeholder; empty when this server cannot
    // be written as one.
    Q_INVOKABLE QString invite(const QString& code = {}) const;

    // The current server, its key and its pin.
    DatabaseServer current() const;

    // This run goes to the invite's server, with its key; the invite, or why
    // the text is none (in French).
    std::variant<invite::Invite, QString> useInvite(const QString& text);

    // Checks the server as typed: its URL with its key (the current key when
    // the key is empty and the URL is the current one), pin and way of
    // signing in; Unreachable for a URL that is none.
    QCoro::Task<DatabaseProbe> probe(DatabaseServer typed) const;
    // Goes to that server from now on and keeps the choice in the user's
    // settings. False, with nothing changed, for a URL that is none.
    bool choose(const DatabaseServer& typed);

Q_SIGNALS:
    void serverChanged();

private:
    // The server the typed URL names, with the typed key, or the current key
    // when none is typed and this is the current server; nothing when the
    // URL is none.
    std::optional<DatabaseServer> serverFor(const DatabaseServer& typed) const;
    void setServer(DatabaseServer server);

    FirebaseRestService& m_rest;
};

} // namespace quorvel
