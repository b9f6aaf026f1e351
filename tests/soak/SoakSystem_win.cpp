// The soak's view of its process on Windows: a process snapshot for children, open process
// handles for verified ends, named-object probes for leftovers.
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "SoakSystem.h"

namespace soak {

namespace {

constexpr const char kAccessorFile[] = "Veltrisk.exe";

class Handle {
  public:
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() {
        if (m_handle) {
            ::CloseHandle(m_handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_handle; }

  private:
    HANDLE m_handle;
};

// Calls `visit(entry)` for every process the system lists.
template <class Visit>
void forEachProcess(Visit visit) {
    const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.get()) {
        return;
    }
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot.get(), &entry); more;
         more = ::Process32Next(snapshot.get(), &entry)) {
        visit(entry);
    }
}

bool isAccessorChild(uint32_t pid) {
    bool found = false;
    forEachProcess([&](const PROCESSENTRY32& entry) {
        if (entry.th32ProcessID == pid && entry.th32ParentProcessID == ::GetCurrentProcessId() &&
            ::_stricmp(entry.szExeFile, kAccessorFile) == 0) {
            found = true;
        }
    });
    return found;
}

}  // namespace

bool descriptorsCheckable() {
    return false;
}

std::map<int, std::string> openDescriptors() {
    return {};
}

std::vector<ChildProcess> childProcesses() {
    std::vector<ChildProcess> children;
    forEachProcess([&](const PROCESSENTRY32& entry) {
        if (entry.th32ParentProcessID == ::GetCurrentProcessId()) {
            children.push_back(ChildProcess{entry.th32ProcessID, entry.szExeFile, false});
        }
    });
    return children;
}

bool killVerifiedAccessor(uint32_t pid) {
    // While this handle is open the identifier cannot pass to another process.
    const Handle process(::OpenProcess(
        PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.get() || ::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT ||
        !isAccessorChild(pid)) {
        return false;
    }
    return ::TerminateProcess(process.get(), 1) != 0;
}

bool accessorRuns(uint32_t pid, const std::string&) {
    const Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process.get() || ::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) {
        return false;
    }
    bool accessor = false;
    forEachProcess([&](const PROCESSENTRY32& entry) {
        accessor = accessor ||
                   (entry.th32ProcessID == pid && ::_stricmp(entry.szExeFile, kAccessorFile) == 0);
    });
    return accessor;
}

std::vector<std::string> livingChannelObjects(const std::string& channelText) {
    // A Windows object lives exactly while a handle to it is open: opening it is the probe.
    std::vector<std::string> living;
    const std::string prefix = "Global\\" + channelText;
    for (const char* suffix : {"Condition", "sendCmdWaitEventName", "readAccessorPortEventName"}) {
        const Handle event(::OpenEventA(SYNCHRONIZE, FALSE, (prefix + suffix).c_str()));
        if (event.get()) {
            living.push_back(prefix + suffix);
        }
    }
    for (const char* suffix : {"masterWriteChannelInfo", "masterReadAccessorInfo"}) {
        const Handle mapping(::OpenFileMappingA(FILE_MAP_READ, FALSE, (prefix + suffix).c_str()));
        if (mapping.get()) {
            living.push_back(prefix + suffix);
        }
    }
    const Handle mutex(::OpenMutexA(SYNCHRONIZE, FALSE, (prefix + "KvprogramID").c_str()));
    if (mutex.get()) {
        living.push_back(prefix + "KvprogramID");
    }
    return living;
}

void dumpThreadStacks() {
    std::fprintf(stderr, "soak: thread stacks are not available here; aborting for a dump\n");
}

}  // namespace soak
