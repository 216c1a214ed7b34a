#pragma once

#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel {

template <class T>
struct Success {
    T data;
};

template <>
struct Success<void> {};

// Any exception value: usually an AppException kind, sometimes a PlainException.
struct Failure {
    std::exception_ptr exception;

    template <class E>
    static Failure of(E exception)
    {
        return Failure{std::make_exception_ptr(std::move(exception))};
    }
};

// The held exception as an E (or a type derived from it), or null. The pointer
// refers to the object owned by `exception` and lives as long as it does.
template <class E>
const E* exceptionAs(const std::exception_ptr& exception)
{
    if (!exception)
        return nullptr;
    try {
        std::rethrow_exception(exception);
    } catch (const E& e) {
        return &e;
    } catch (...) {
        return nullptr;
    }
}

// The outcome of an operation that can fail: exactly one of Success or Failure.
template <class T>
class Result {
public:
    Result(Success<T> success) : m_value(std::move(success)) {}
    Result(Failure failure) : m_value(std::move(failure)) {}

    bool isSuccess() const noexcept { return std::holds_alternative<Success<T>>(m_value); }
    bool isFailure() const noexcept { return !isSuccess(); }

    // Asking a Failure for its data is a programming error.
    template <class U = T>
    requires(!std::is_void_v<U>) const U& data() const
    {
        if (const auto* success = std::get_if<Success<T>>(&m_value))
            return success->data;
        throw std::logic_error("Result::data() called on a Failure");
    }

    const std::exception_ptr& exception() const
    {
        if (const auto* failure = std::get_if<Failure>(&m_value))
            return failure->exception;
        throw std::logic_error("Result::exception() called on a Success");
    }

    // Calls exactly one of the two functions: onSuccess with the data (nothing
    // for Result<void>), onFailure with the exception.
    template <class OnSuccess, class OnFailure>
    void when(OnSuccess&& onSuccess, OnFailure&& onFailure) const
    {
        if (const auto* success = std::get_if<Success<T>>(&m_value)) {
            if constexpr (std::is_void_v<T>)
                std::forward<OnSuccess>(onSuccess)();
            else
                std::forward<OnSuccess>(onSuccess)(success->data);
        } else {
            std::forward<OnFailure>(onFailure)(std::get<Failure>(m_value).exception);
        }
    }

private:
    std::variant<Success<T>, Failure> m_value;
};

} // namespace quorvel
