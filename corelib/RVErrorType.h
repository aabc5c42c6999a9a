// The status and message of an error element in a server reply. Plain value; a move leaves the
// source as a default error (status 0, empty message). One thread at a time per object.
#pragma once

#include <cstdint>
#include <string>

namespace rv {

class RVErrorType {
public:
    RVErrorType() = default;
    RVErrorType(int status, const std::string& message);
    RVErrorType(const RVErrorType&) = default;
    RVErrorType(RVErrorType&& other) noexcept;
    RVErrorType& operator=(const RVErrorType&) = default;

    int status() const { return statusCode; }
    std::string message() const { return text; }

private:
    int32_t statusCode = 0;
    std::string text;
};

}  // namespace rv
