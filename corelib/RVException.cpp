/*
 * Builds, copies and rethrows exceptions that own the chain of their causes. Constructors that
 * take a message or a code funnel into one that stores text, class name and code; those given a
 * cause then attach a clone of it. Cloning is virtual, so a cause keeps its own class, and the
 * copy constructor it runs clones the next cause in turn. The composed line of message() draws on
 * the stored class name and the virtual getCodeDescription().
 */
#include "corelib/RVException.h"

#include <fmt/format.h>

#include <utility>

namespace rv {

namespace {

// A null cause stays null; otherwise the result has the cause's most derived class, where plain
// copy construction would cut it down to RVException.
std::unique_ptr<RVException> cloneOf(const RVException* exception) {
    return exception ? exception->clone() : nullptr;
}

}  // namespace

// name must not be null, as a std::string is built from it. Subclasses pass their own name here;
// the public constructors would record "RVException" instead.
RVException::RVException(const char* name, std::string message, int32_t code)
    : text(std::move(message)), className(name), code(code) {}

RVException::RVException(const char* name, std::string message, const RVException& cause, int32_t code)
    : RVException(name, std::move(message), code) {
    // A copy, because the caller's cause may be a caught object that is gone once its handler
    // ends.
    nestedException = cause.clone();
}

RVException::RVException(std::string message, int32_t code)
    : RVException("RVException", std::move(message), code) {}

RVException::RVException(std::string message, const RVException& cause, int32_t code)
    : RVException("RVException", std::move(message), code) {
    nestedException = cause.clone();
}

RVException::RVException(int32_t code) : RVException("RVException", std::string(), code) {}

RVException::RVException(const RVException& other)
    : std::exception(other),
      text(other.text),
      className(other.className),
      nestedException(cloneOf(other.nestedException.get())),
      code(other.code) {}

RVException& RVException::operator=(const RVException& other) {
    if (this != &other) {
        // Clone first: should it throw, this exception is left as it was.
        std::unique_ptr<RVException> nestedCopy = cloneOf(other.nestedException.get());
        text = other.text;
        className = other.className;
        code = other.code;
        // The old chain is freed only here, after other has been read, so assigning from this
        // exception's own cause works.
        nestedException = std::move(nestedCopy);
    }
    return *this;
}

RVException::~RVException() = default;

const char* RVException::what() const noexcept { return text.c_str(); }

// For example, an RVTimeoutException with text "late" and code 3 gives "RVTimeoutException[3]:
// late".
std::string RVException::message() const {
    return fmt::format("{0}[{1}]: {2}", className, getCodeDescription(), text);
}

std::string RVException::getCodeDescription() const { return std::to_string(code); }

std::unique_ptr<RVException> RVException::clone() const { return std::make_unique<RVException>(*this); }

// A throw uses the static type, so without the override in RVExceptionImpl a subclass would arrive
// as a plain RVException and miss its own catch clause.
void RVException::raise() const { throw *this; }

RVNullPointerException::RVNullPointerException(int32_t code)
    : RVNullPointerException("RVNullPointerException", code) {}
RVNullPointerException::RVNullPointerException(std::string message, int32_t code)
    : RVExceptionImpl("RVNullPointerException", std::move(message), code) {}

RVInvalidCredentialsException::RVInvalidCredentialsException(std::string message, int32_t code)
    : RVExceptionImpl("RVInvalidCredentialsException", std::move(message), code) {}

RVBadCastException::RVBadCastException(std::string message, int32_t code)
    : RVExceptionImpl("RVBadCastException", std::move(message), code) {}

RVOutOfStorageException::RVOutOfStorageException(std::string message, int32_t code)
    : RVExceptionImpl("RVOutOfStorageException", std::move(message), code) {}

RVNetworkException::RVNetworkException(std::string message, int32_t code)
    : RVExceptionImpl("RVNetworkException", std::move(message), code) {}

RVTimeoutException::RVTimeoutException(std::string message, int32_t code)
    : RVExceptionImpl("RVTimeoutException", std::move(message), code) {}

RVOperationCanceledException::RVOperationCanceledException(std::string message, int32_t code)
    : RVExceptionImpl("RVOperationCanceledException", std::move(message), code) {}

RVPlatformSpecificException::RVPlatformSpecificException(int32_t code)
    : RVExceptionImpl("RVPlatformSpecificException", "RVPlatformSpecificException", code) {}

// Leaves the brackets of message() empty; getCode() still returns the number.
std::string RVPlatformSpecificException::getCodeDescription() const { return std::string(); }

RVInvalidArgumentException::RVInvalidArgumentException(int32_t code)
    : RVInvalidArgumentException("RVInvalidArgumentException", code) {}
RVInvalidArgumentException::RVInvalidArgumentException(std::string message, int32_t code)
    : RVExceptionImpl("RVInvalidArgumentException", std::move(message), code) {}

RVSyntaxException::RVSyntaxException(std::string message, int32_t code)
    : RVExceptionImpl("RVSyntaxException", std::move(message), code) {}

namespace crypto {

RVInvalidHashException::RVInvalidHashException(int32_t code)
    : RVExceptionImpl("RVInvalidHashException", "RVInvalidHashException", code) {}

}  // namespace crypto
}  // namespace rv
