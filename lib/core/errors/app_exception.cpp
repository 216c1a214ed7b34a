/*
 * Builds the program's error values and reads them back out of exception pointers. Each
 * AppException subclass fixes its kind and French message, and the base constructor also stores
 * that message as UTF-8 bytes for what(). The two functions at the end go the other way: they
 * rethrow a held exception to learn its type, then take its request failure or its text.
 */
#include "core/errors/app_exception.h"

#include "core/errors/result.h"

#include <utility>

namespace quorvel {

// The text is built from m_message, not from the moved-from parameter; this relies on m_message
// being declared before m_text.
AppException::AppException(Kind kind, QString message, std::optional<QString> details,
                           std::optional<RequestFailure> cause)
    : m_kind(kind), m_message(std::move(message)), m_details(std::move(details)), m_cause(cause),
      m_text(m_message.toStdString())
{}

NetworkException::NetworkException(std::optional<QString> details, std::optional<RequestFailure> cause)
    : AppException(Kind::Network, QStringLiteral("Problème réseau. Vérifiez votre connexion."), std::move(details),
                   cause)
{}

RoomNotFoundException::RoomNotFoundException(std::optional<RequestFailure> cause)
    : AppException(Kind::RoomNotFound, QStringLiteral("Salle introuvable. Vérifiez le code."), std::nullopt, cause)
{}

RoomLockedException::RoomLockedException()
    : AppException(Kind::RoomLocked, QStringLiteral("La salle est verrouillée par l'hôte."))
{}

RemovedFromRoomException::RemovedFromRoomException()
    : AppException(Kind::RemovedFromRoom, QStringLiteral("L'hôte vous a retiré de cette salle."))
{}

RoomFullException::RoomFullException()
    : AppException(Kind::RoomFull, QStringLiteral("La salle est pleine (max 10 participants)."))
{}

VideoMismatchException::VideoMismatchException(const QString& expected, const QString& actual)
    : AppException(Kind::VideoMismatch, QStringLiteral("La vidéo ne correspond pas à celle de la salle."),
                   u"Hash attendu: " % expected % u", obtenu: " % actual)
{}

namespace {
// Whole seconds, the fraction dropped towards zero.
QString wholeSeconds(std::chrono::microseconds duration)
{
    // 5,900,000 µs gives "5", so two durations less than a second apart can read the same in the
    // details.
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}
} // namespace

VideoDurationMismatchException::VideoDurationMismatchException(std::chrono::microseconds expected,
                                                               std::chrono::microseconds actual)
    : AppException(Kind::VideoDurationMismatch, QStringLiteral("La durée de la vidéo ne correspond pas."),
                   u"Attendu: " % wholeSeconds(expected) % u"s, obtenu: " % wholeSeconds(actual) % u's')
{}

FileHashException::FileHashException()
    : AppException(Kind::FileHash, QStringLiteral("Impossible de calculer l'empreinte du fichier."))
{}

// "x" gives the text "Exception: x", while message() stays "x".
PlainException::PlainException(QString message)
    : m_message(std::move(message)), m_text(QString(u"Exception: " % m_message).toStdString())
{}

std::optional<RequestFailure> requestFailureOf(const std::exception_ptr& exception)
{
    // Matches subclasses too; a null pointer or another exception type gives no cause.
    const auto* e = exceptionAs<AppException>(exception);
    return e ? e->cause() : std::nullopt;
}

QString exceptionText(const std::exception_ptr& exception)
{
    // Rethrowing a null exception_ptr is undefined, so null is answered first.
    if (!exception)
        return QStringLiteral("null");
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        // AppException and PlainException store what() as UTF-8, so accents survive.
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

} // namespace quorvel
