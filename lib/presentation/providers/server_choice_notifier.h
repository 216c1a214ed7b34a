#pragma once

#include "config/database_config.h"
#include "core/database/database_probe.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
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
    // "Serveur local" for a server on this machine, else its host and port.
    Q_PROPERTY(QString label READ label NOTIFY serverChanged)
    Q_PROPERTY(QString databaseUrl READ databaseUrl NOTIFY serverChanged)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY serverChanged)

public:
    explicit ServerChoiceNotifier(FirebaseRestService& rest, QObject* parent = nullptr);

    QString label() const;
    QString databaseUrl() const;
    bool hasKey() const;

    // The invite to this server, to the room `code` when given; empty when
    // this server cannot be written as one.
    Q_INVOKABLE QString invite(const QString& code = {}) const;

    // This run goes to the invite's server, with its key; the invite, or why
    // the text is none (in French).
    std::variant<invite::Invite, QString> useInvite(const QString& text);

    // What the server dialog fills its fields with from a pasted invite:
    // {url, key, pin}, or {error} in French.
    Q_INVOKABLE static QVariantMap readInvite(const QString& text);
    // The French reason why `url` is no database URL; empty when it is one.
    Q_INVOKABLE static QString urlProblem(const QString& url);
    // The certificate pin that goes with `url` in the server dialog: the one
    // of the invite pasted there when the invite named this server, else the
    // current one when this is the current server, else none.
    Q_INVOKABLE QString pinFor(const QString& url, const QString& inviteUrl, const QString& invitePin) const;
    // Whether connections to `url` would be encrypted, and whose word the
    // certificate is taken on; empty when `url` is no database URL.
    Q_INVOKABLE static QString trustText(const QString& url, const QString& pin);
    // Checks `url` with `key` (the current key when `key` is empty and the
    // URL is the current one) and `pin`; ends in probeFinished.
    Q_INVOKABLE void probe(const QString& url, const QString& key, const QString& pin);
    // Goes to `url` with `key` and `pin` from now on and keeps the choice in
    // the user's settings. False, with nothing changed, for a URL that is none.
    Q_INVOKABLE bool choose(const QString& url, const QString& key, const QString& pin);

Q_SIGNALS:
    void serverChanged();
    void probeFinished(const QString& url, int result, const QString& text);

private:
    // The server `url` names, with `key`, or the current key when `key` is
    // empty and this is the current server; nothing when `url` is none.
    std::optional<DatabaseServer> serverFor(const QString& url, const QString& key, const QString& pin) const;
    void setServer(DatabaseServer server);

    FirebaseRestService& m_rest;
};

} // namespace quorvel
