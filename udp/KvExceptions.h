// The exceptions of the UDP socket layer: every socket failure travels as one of these.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>

namespace corvane {

class KvGeneralException : public std::exception {
  public:
    // A text longer than the message field is cut.
    KvGeneralException(const char* text, int32_t code) noexcept : code(code) {
        size_t length = text ? std::strlen(text) : 0;
        if (length >= sizeof(message)) {
            length = sizeof(message) - 1;
        }
        std::memcpy(message, text ? text : "", length);
        message[length] = '\0';
    }
    ~KvGeneralException() override = default;

    const char* what() const noexcept override { return message; }

    char message[1024];
    int32_t code;
};

// Every socket failure but a time-out.
class KvSocketException : public KvGeneralException {
  public:
    using KvGeneralException::KvGeneralException;
};

// The system reported a time-out on a send or a receive.
class KvTimeOutException : public KvGeneralException {
  public:
    using KvGeneralException::KvGeneralException;
};

}  // namespace corvane
