/*
 * Holds the server dialog's fields and turns them into a server choice. Typed text arrives through
 * setUrl and setKey, a pasted invite through takeInvite, and fields() joins address and key with
 * the pin and sign-in flag that known() finds. test() sends that value to the notifier's probe and
 * save() hands it to choose(). The status ties these together: an edit puts it back to Editing,
 * which is also how a running test learns that its answer has come too late.
 */
#include "presentation/screens/home/server_dialog_state.h"

#include "config/database_config.h"
#include "config/invite_text.h"
#include "core/constants/app_theme.h"
#include "core/utils/detached_task.h"
#include "presentation/providers/server_choice_notifier.h"
#include "presentation/screens/home/home_rules.h"

#include <QUrl>

namespace quorvel {

ServerDialogState::ServerDialogState(QObject* parent) : QObject(parent) {}

void ServerDialogState::setServer(ServerChoiceNotifier* server)
{
    if (server == m_server)
        return;
    // Without this the former notifier would go on raising this object's signals.
    if (m_server)
        disconnect(m_server, nullptr, this, nullptr);
    m_server = server;
    if (m_server) {
        connect(m_server, &ServerChoiceNotifier::serverChanged, this, &ServerDialogState::serverChanged);
        // The current server's pin goes with its address.
        connect(m_server, &ServerChoiceNotifier::serverChanged, this, &ServerDialogState::trustChanged);
    }
    Q_EMIT serverChanged();
    Q_EMIT trustChanged();
}

QString ServerDialogState::currentServer() const
{
    return m_server ? u"Actuel : " % m_server->label() : QString();
}

void ServerDialogState::setUrl(const QString& url)
{
    if (url == m_url)
        return;
    m_url = url;
    setStatus(Status::Editing);
    Q_EMIT fieldsChanged();
    Q_EMIT trustChanged();
}

void ServerDialogState::setKey(const QString& key)
{
    if (key == m_key)
        return;
    m_key = key;
    setStatus(Status::Editing);
    Q_EMIT fieldsChanged();
}

QString ServerDialogState::keyHint() const
{
    return m_server && m_server->hasKey() ? QStringLiteral("Inchangée si vide") : QStringLiteral("Aucune");
}

// Reads the scheme from the parsed base address, then asks known() for a pin, so the answer can
// change with the address, a pasted invite or the current server.
QString ServerDialogState::trustText() const
{
    const std::optional<QString> base = DatabaseConfig::baseUrl(m_url);
    if (!base)
        return {};
    if (QUrl(*base).scheme() != u"https")
        return QStringLiteral("Connexion non chiffrée (http)");
    return pin().isEmpty() ? QStringLiteral("Connexion chiffrée : certificat reconnu par le système")
                           : QStringLiteral("Connexion chiffrée : certificat de l'invitation");
}

QString ServerDialogState::statusText() const
{
    switch (m_status) {
    case Status::Editing:
        break;
    case Status::Testing:
        return QStringLiteral("Test en cours…");
    case Status::Tested:
        return probeResultText(m_probe);
    case Status::ConfirmingRefusedKey:
        return QStringLiteral("Le serveur a refusé cette clé au test. Enregistrer quand même ?");
    }
    return {};
}

QColor ServerDialogState::statusColor() const
{
    const bool good = m_status == Status::Tested &&
                      (m_probe.result == DatabaseProbeResult::Reachable || m_probe.result == DatabaseProbeResult::Open);
    if (good)
        return QColor::fromRgba(palette::green);
    // Editing comes out red too, but statusText is empty then.
    return QColor::fromRgba(m_status == Status::Testing ? palette::grey : palette::red);
}

QString ServerDialogState::saveText() const
{
    return m_status == Status::ConfirmingRefusedKey ? QStringLiteral("Enregistrer quand même")
                                                    : QStringLiteral("Enregistrer");
}

void ServerDialogState::reset()
{
    m_url = m_server ? m_server->databaseUrl() : QString();
    m_key.clear();
    m_urlError.clear();
    m_inviteUrl.clear();
    m_invitePin.clear();
    m_inviteSignIn = false;
    // What was tested before may have been another server's answer.
    m_tested = {};
    m_probe = {};
    setStatus(Status::Editing);
    Q_EMIT fieldsChanged();
    Q_EMIT trustChanged();
}

// Text without an invite passes through unchanged, and a refused invite puts the old text back and
// leaves the invite fields and the key as they were. m_url is not set here: it changes only
// through setUrl and reset.
QVariantMap ServerDialogState::takeInvite(const QVariantMap& oldValue, const QVariantMap& newValue)
{
    const std::optional<QString> text = inviteIn(newValue.value(QStringLiteral("text")).toString());
    if (!text)
        return newValue;
    const auto read = readInvite(*text);
    if (const auto* reason = std::get_if<QString>(&read)) {
        m_urlError = *reason;
        Q_EMIT fieldsChanged();
        return oldValue;
    }
    const auto& taken = std::get<invite::Invite>(read);
    m_urlError.clear();
    m_inviteUrl = QString::fromStdString(taken.databaseUrl());
    m_invitePin = QString::fromStdString(taken.pin);
    m_inviteSignIn = taken.signIn;
    // The field shows the address; the key goes to its own field.
    setKey(QString::fromStdString(taken.key));
    Q_EMIT fieldsChanged();
    Q_EMIT trustChanged();
    // Both offsets are the address's length, so an address of 20 characters gives 20 and 20.
    return TextEditValue{m_inviteUrl, int(m_inviteUrl.size()), int(m_inviteUrl.size())}.toMap();
}

void ServerDialogState::test()
{
    if (!m_server || !checkUrl())
        return;
    m_tested = fields();
    m_probe = {};
    setStatus(Status::Testing);
    startDetached(runTest(m_tested), QStringLiteral("probe"));
}

// Takes its argument by value, as m_tested may be replaced during the wait. If the same fields are
// tested twice at once, the first answer is kept and the second finds the status no longer
// Testing.
QCoro::Task<> ServerDialogState::runTest(DatabaseServer tested)
{
    const QPointer<ServerDialogState> self(this);
    const DatabaseProbe probe = co_await m_server->probe(tested);
    // The fields changed, or another test began, meanwhile: this result is not theirs.
    if (!self || m_status != Status::Testing || !(m_tested == tested))
        co_return;
    // Stored before the status, since statusChanged makes readers ask for the probe's result.
    m_probe = probe;
    setStatus(Status::Tested);
}

bool ServerDialogState::save()
{
    if (!m_server || !checkUrl())
        return false;
    // Compares values rather than the status: after a refused key, changing the address and typing
    // it back leaves the status at Editing, yet the question is still asked. The first save then
    // moves to ConfirmingRefusedKey and returns false, and a second with the same fields reaches
    // choose().
    const bool refusedKey = m_tested == fields() && m_probe.result == DatabaseProbeResult::KeyRefused;
    if (refusedKey && m_status != Status::ConfirmingRefusedKey) {
        setStatus(Status::ConfirmingRefusedKey);
        return false;
    }
    return m_server->choose(fields());
}

DatabaseServer ServerDialogState::known() const
{
    const std::optional<QString> base = DatabaseConfig::baseUrl(m_url);
    if (!base)
        return {};
    // The invite is matched on parsed addresses and wins over the current server. Its key stays
    // empty here because fields() takes the key from m_key.
    if (base == DatabaseConfig::baseUrl(m_inviteUrl))
        return {m_inviteUrl, {}, m_invitePin, m_inviteSignIn};
    return m_server && *base == m_server->databaseUrl() ? m_server->current() : DatabaseServer{};
}

bool ServerDialogState::checkUrl()
{
    m_urlError = DatabaseConfig::baseUrl(m_url)
                     ? QString()
                     : QStringLiteral("Adresse invalide : http://hôte:port ou https://hôte.");
    Q_EMIT fieldsChanged();
    return m_urlError.isEmpty();
}

void ServerDialogState::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

} // namespace quorvel
