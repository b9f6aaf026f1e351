// Finding a channel's accessor among the host's children by what the operating system says of
// them, and ending it through a handle held on the very process that was checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/Corvane.h"

namespace host {

// The text the master gives an accessor as its whole command line: the code bytes up to the first
// zero byte, then the number in decimal only when the code has all four characters.
std::string accessorCommandText(const ApiChannelId& id);

// What tells one accessor from every other process.
struct ProcessQuery {
    uint32_t parentId = 0;    // the process that launched it
    std::string program;      // its program file name: "Veltrisk", "Veltrisk.exe" (any case there)
    std::string commandText;  // its whole command line, byte for byte
};

// A process that matched a query, checked through a handle (a pidfd on Linux) opened on it before
// the checks: kill() can reach only that process, even once its identifier has been reused.
class VerifiedProcess {
  public:
    VerifiedProcess() = default;
    ~VerifiedProcess();
    VerifiedProcess(VerifiedProcess&& other) noexcept;
    VerifiedProcess& operator=(VerifiedProcess&& other) noexcept;
    VerifiedProcess(const VerifiedProcess&) = delete;
    VerifiedProcess& operator=(const VerifiedProcess&) = delete;

    uint32_t id() const { return m_id; }
    // Ends it at once (SIGKILL / TerminateProcess); false when that failed, e.g. it had ended.
    bool kill();

  private:
    friend std::vector<VerifiedProcess> findProcesses(const ProcessQuery& query,
                                                      unsigned* unreadable);
    VerifiedProcess(uint32_t id, intptr_t handle) : m_id(id), m_handle(handle) {}
    void close();

    uint32_t m_id = 0;
    intptr_t m_handle = kNoHandle;  // pidfd / process HANDLE

    static constexpr intptr_t kNoHandle = -1;
};

// Every running process that matches the query, each verified through its own open handle.
// `unreadable`, when given, counts the processes that passed every check but the command line,
// which the system would not show (Wine under a user-mode CPU emulator reads no other process's
// memory): they are not found.
std::vector<VerifiedProcess> findProcesses(const ProcessQuery& query,
                                           unsigned* unreadable = nullptr);

}  // namespace host
