#pragma once

#include "config/database_server.h"
#include "core/database/database_probe.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

class ServerChoiceNotifier;

// What the server dialog shows and does: the current database, the address
// and key typed or taken from a pasted invite, how the connection would be
// secured, what a test found, and keeping the choice. A key the test saw
// refused is kept only once the user confirms it.
class ServerDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::ServerChoiceNotifier* server READ server WRITE setServer NOTIFY serverChanged)
    // "Actuel : " and the current server's name.
    Q_PROPERTY(QString currentServer READ currentServer NOTIFY serverChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY fieldsChanged)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY fieldsChanged)
    Q_PROPERTY(QString urlError READ urlError NOTIFY fieldsChanged)
    // What an empty key field means.
    Q_PROPERTY(QString keyHint READ keyHint NOTIFY serverChanged)
    // Whether the connection would be encrypted, and on whose word the
    // certificate is taken; empty while the address is none.
    Q_PROPERTY(QString trustText READ trustText NOTIFY trustChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY statusChanged)
    // What the last test found.
    Q_PROPERTY(quorvel::DatabaseProbeResult probeResult READ probeResult NOTIFY statusChanged)
    Q_PROPERTY(QString saveText READ saveText NOTIFY statusChanged)

public:
    enum class Status {
        Editing,
        Testing,
        Tested,
        // The test saw the key refused, and "Enregistrer" was pressed.
        ConfirmingRefusedKey,
    };
    Q_ENUM(Status)

    explicit ServerDialogState(QObject* parent = nullptr);

    ServerChoiceNotifier* server() const { return m_server; }
    void setServer(ServerChoiceNotifier* server);
    QString currentServer() const;
    QString url() const { return m_url; }
    void setUrl(const QString& url);
    QString key() const { return m_key; }
    void setKey(const QString& key);
    QString urlError() const { return m_urlError; }
    QString keyHint() const;
    QString trustText() const;
    QString statusText() const;
    QColor statusColor() const;
    DatabaseProbeResult probeResult() const { return m_probe.result; }
    QString saveText() const;
    Status status() const { return m_status; }

    // As the dialog opens: the current server's address, no key, nothing tested.
    Q_INVOKABLE void reset();
    // The address field's formatter: a pasted invite fills the address and
    // the key, and its certificate pin goes with that server; a broken one
    // is refused with its reason.
    Q_INVOKABLE QVariantMap takeInvite(const QVariantMap& oldValue, const QVariantMap& newValue);
    // Tests the fields; the status follows.
    Q_INVOKABLE void test();
    // Keeps the fields as the server from now on, unless the address is none
    // or the test saw the key refused and this is not the confirmation.
    // True when the choice is kept.
    Q_INVOKABLE bool save();

Q_SIGNALS:
    void serverChanged();
    void fieldsChanged();
    void trustChanged();
    void statusChanged();

private:
    // What goes with the address besides the key, its certificate pin and
    // whether it signs players in: the pasted invite's when it named this
    // server, else the current one's when this is the current server, else
    // nothing.
    DatabaseServer known() const;
    QString pin() const { return known().certificatePin; }
    DatabaseServer fields() const { return {m_url, m_key, pin(), known().signIn}; }
    bool checkUrl();
    void setStatus(Status status);
    QCoro::Task<> runTest(DatabaseServer tested);

    QPointer<ServerChoiceNotifier> m_server;
    QString m_url;
    QString m_key;
    QString m_urlError;
    // The last invite pasted.
    QString m_inviteUrl;
    QString m_invitePin;
    bool m_inviteSignIn = false;
    Status m_status = Status::Editing;
    // What the last test was given, and what it found.
    DatabaseServer m_tested;
    DatabaseProbe m_probe;
};

} // namespace quorvel
