// The exception family: every failure of our own code is thrown by value as an RVException subclass
// and caught by reference. An exception carries a message, an integer code, the name of its most
// derived class and, optionally, an owned deep copy of the exception that caused it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace rv {

class RVException : public std::exception {
public:
    RVException(std::string message, int32_t code);
    RVException(std::string message, const RVException& cause, int32_t code);
    explicit RVException(int32_t code);

    // Copies and assignments clone the nested exception, so each copy owns its own.
    RVException(const RVException& other);
    RVException& operator=(const RVException& other);
    RVException(RVException&&) noexcept = default;
    RVException& operator=(RVException&&) noexcept = default;
    ~RVException() override;

    // The message alone, not the composed line.
    const char* what() const noexcept override;
    // "ClassName[code]: message".
    virtual std::string message() const;
    virtual std::string getCodeDescription() const;
    // A heap copy of the most derived class.
    virtual std::unique_ptr<RVException> clone() const;
    // Throws a copy of the most derived class: a failure taken from another thread is passed on as
    // an object of the taker's own, whatever becomes of the one it was given.
    [[noreturn]] virtual void raise() const;

    int32_t getCode() const noexcept { return code; }
    // The cause, or null; it stays owned by this exception.
    const RVException* nested() const noexcept { return nestedException.get(); }
    const std::string& getClassName() const noexcept { return className; }

protected:
    RVException(const char* className, std::string message, int32_t code);
    RVException(const char* className, std::string message, const RVException& cause, int32_t code);

private:
    std::string text;
    std::string className;
    std::unique_ptr<RVException> nestedException;
    int32_t code;
};

// Gives a subclass its clone() and raise(); Base is the class it derives from.
template <class Self, class Base = RVException>
class RVExceptionImpl : public Base {
public:
    std::unique_ptr<RVException> clone() const override {
        return std::make_unique<Self>(static_cast<const Self&>(*this));
    }
    [[noreturn]] void raise() const override { throw static_cast<const Self&>(*this); }

protected:
    using Base::Base;
};

class RVNullPointerException : public RVExceptionImpl<RVNullPointerException> {
public:
    explicit RVNullPointerException(int32_t code);
    RVNullPointerException(std::string message, int32_t code);
};

class RVInvalidCredentialsException : public RVExceptionImpl<RVInvalidCredentialsException> {
public:
    RVInvalidCredentialsException(std::string message, int32_t code);

protected:
    // For the subclasses of other layers, which name themselves.
    RVInvalidCredentialsException(const char* className, std::string message, int32_t code)
        : RVExceptionImpl(className, std::move(message), code) {}
};

class RVBadCastException : public RVExceptionImpl<RVBadCastException> {
public:
    RVBadCastException(std::string message, int32_t code);
};

// Thrown when free space does not suffice; code 1: below the fixed reserve, code 2: a download
// larger than the free space. The thrower fills in the byte counts.
class RVOutOfStorageException : public RVExceptionImpl<RVOutOfStorageException> {
public:
    RVOutOfStorageException(std::string message, int32_t code);

    uint64_t required = 0;
    uint64_t available = 0;
};

class RVNetworkException : public RVExceptionImpl<RVNetworkException> {
public:
    RVNetworkException(std::string message, int32_t code);

protected:
    // For the subclasses of other layers, which name themselves.
    RVNetworkException(const char* className, std::string message, int32_t code)
        : RVExceptionImpl(className, std::move(message), code) {}
};

class RVTimeoutException : public RVExceptionImpl<RVTimeoutException> {
public:
    RVTimeoutException(std::string message, int32_t code);

protected:
    // For the subclasses of other layers, which name themselves.
    RVTimeoutException(const char* className, std::string message, int32_t code)
        : RVExceptionImpl(className, std::move(message), code) {}
};

// A stop that was asked for; workers treat it as such, not as an error.
class RVOperationCanceledException : public RVExceptionImpl<RVOperationCanceledException> {
public:
    RVOperationCanceledException(std::string message, int32_t code);
};

class RVPlatformSpecificException : public RVExceptionImpl<RVPlatformSpecificException> {
public:
    explicit RVPlatformSpecificException(int32_t code);
    std::string getCodeDescription() const override;
};

class RVInvalidArgumentException : public RVExceptionImpl<RVInvalidArgumentException> {
public:
    explicit RVInvalidArgumentException(int32_t code);
    RVInvalidArgumentException(std::string message, int32_t code);
};

class RVSyntaxException : public RVExceptionImpl<RVSyntaxException> {
public:
    RVSyntaxException(std::string message, int32_t code);
};

namespace crypto {

class RVInvalidHashException : public RVExceptionImpl<RVInvalidHashException> {
public:
    explicit RVInvalidHashException(int32_t code);
};

}  // namespace crypto
}  // namespace rv
