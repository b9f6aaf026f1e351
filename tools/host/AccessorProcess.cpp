// The accessor's command text and the ownership of a verified process's handle: the parts every
// system shares (finding, signalling and closing are in the *_linux / *_win files).
#include "AccessorProcess.h"

#include <string>
#include <utility>

namespace host {

std::string accessorCommandText(const ApiChannelId& id) {
    std::string text;
    for (const char c : id.code) {
        if (c == '\0') {
            return text;
        }
        text += c;
    }
    return text + std::to_string(id.number);
}

VerifiedProcess::~VerifiedProcess() {
    close();
}

VerifiedProcess::VerifiedProcess(VerifiedProcess&& other) noexcept
    : m_id(other.m_id), m_handle(std::exchange(other.m_handle, kNoHandle)) {}

VerifiedProcess& VerifiedProcess::operator=(VerifiedProcess&& other) noexcept {
    if (this != &other) {
        close();
        m_id = other.m_id;
        m_handle = std::exchange(other.m_handle, kNoHandle);
    }
    return *this;
}

}  // namespace host
