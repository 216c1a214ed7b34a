#pragma once

#include "core/errors/request_failure.h"

#include <QString>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace quorvel {

// The program's error values. Screens pick what to show by `kind()`, and by
// `cause()` when a database request failed for a reason a person can act on;
// the text form (`what()`) is the user-facing French `message`. `details` is
// for logs.
class AppException : public std::exception {
public:
    enum class Kind {
        Network,
        RoomNotFound,
        RoomFull,
        VideoMismatch,
        VideoDurationMismatch,
        FileHash,
        // The host's decisions: nobody new joins, or not this user again.
        RoomLocked,
        RemovedFromRoom,
    };

    Kind kind() const noexcept { return m_kind; }
    const QString& message() const noexcept { return m_message; }
    const std::optional<QString>& details() const noexcept { return m_details; }
    const std::optional<RequestFailure>& cause() const noexcept { return m_cause; }
    const char* what() const noexcept override { return m_text.c_str(); }

protected:
    AppException(Kind kind, QString message, std::optional<QString> details = std::nullopt,
                 std::optional<RequestFailure> cause = std::nullopt);

private:
    Kind m_kind;
    QString m_message;
    std::optional<QString> m_details;
    std::optional<RequestFailure> m_cause;
    std::string m_text;
};

class NetworkException : public AppException {
public:
    explicit NetworkException(std::optional<QString> details = std::nullopt,
                              std::optional<RequestFailure> cause = std::nullopt);
};

class RoomNotFoundException : public AppException {
public:
    // With the cause when the room could not be looked up at all.
    explicit RoomNotFoundException(std::optional<RequestFailure> cause = std::nullopt);
};

class RoomFullException : public AppException {
public:
    RoomFullException();
};

class VideoMismatchException : public AppException {
public:
    VideoMismatchException(const QString& expected, const QString& actual);
};

class VideoDurationMismatchException : public AppException {
public:
    VideoDurationMismatchException(std::chrono::microseconds expected, std::chrono::microseconds actual);
};

class FileHashException : public AppException {
public:
    FileHashException();
};

class RoomLockedException : public AppException {
public:
    RoomLockedException();
};

class RemovedFromRoomException : public AppException {
public:
    RemovedFromRoomException();
};

// An error that carries only a message; its text form is "Exception: " and the message.
class PlainException : public std::exception {
public:
    explicit PlainException(QString message);

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    QString m_message;
    std::string m_text;
};

// The cause an AppException carries; nothing for any other exception.
std::optional<RequestFailure> requestFailureOf(const std::exception_ptr& exception);

// The text form of any exception value, as logs and transient messages show it.
QString exceptionText(const std::exception_ptr& exception);

} // namespace quorvel
