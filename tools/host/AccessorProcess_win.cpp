// Windows: children found in a process snapshot, then checked and ended through a process handle,
// which keeps the process object, and so its identifier, from being reused while it is open.
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>
#include <winternl.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "AccessorProcess.h"

namespace host {

namespace {

using QueryInformationProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// Not in every SDK's list of classes: the command line as a UNICODE_STRING followed by its text.
constexpr PROCESSINFOCLASS kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);

// Looks NtQueryInformationProcess up in the loaded ntdll on the first call only, since a
// function-local static is initialized once. Every later call returns the same pointer, which is
// null when the module or the export is absent.
QueryInformationProcess queryInformationProcess() {
    static const QueryInformationProcess query = [] {
        const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        const FARPROC address =
            ntdll ? GetProcAddress(ntdll, "NtQueryInformationProcess") : nullptr;
        // The address goes through a plain function pointer type, so each conversion is from one
        // function pointer type to another.
        return reinterpret_cast<QueryInformationProcess>(reinterpret_cast<void (*)()>(address));
    }();
    return query;
}

// Owns one process HANDLE and closes it at the end of its scope unless release() has handed it on.
// A null handle, which is what a failed OpenProcess gives, is not closed. Copying is deleted so
// that the handle is closed exactly once.
class ProcessHandle {
  public:
    explicit ProcessHandle(HANDLE handle) : m_handle(handle) {}
    ~ProcessHandle() {
        if (m_handle) {
            CloseHandle(m_handle);
        }
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    HANDLE get() const { return m_handle; }
    // Gives up ownership and leaves null behind. The destructor then closes nothing, and the
    // caller (a VerifiedProcess) becomes the one that closes the handle.
    HANDLE release() { return std::exchange(m_handle, nullptr); }

  private:
    HANDLE m_handle;
};

// Either separator ends a folder: "C:\dir\Veltrisk.exe" gives "Veltrisk.exe", and a text with no
// separator comes back whole.
std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool programMatches(HANDLE process, const std::string& program) {
    // On success, size holds the number of characters written without the terminator, so
    // std::string(path, size) takes exactly the path. A path too long for this buffer makes the
    // query fail, and the process does not match.
    char path[MAX_PATH * 4];
    DWORD size = sizeof path;
    // lstrcmpiA ignores case, so a query for "Veltrisk.exe" also accepts "VELTRISK.EXE".
    return QueryFullProcessImageNameA(process, 0, path, &size) &&
           lstrcmpiA(fileNameOf(std::string(path, size)).c_str(), program.c_str()) == 0;
}

bool creationTime(HANDLE process, ULONGLONG* time) {
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return false;
    }
    *time = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return true;
}

// The recorded parent is only an identifier, which outlives its process: it counts only when that
// parent runs now and was created before the child.
bool parentMatches(HANDLE process, uint32_t parentId, PROCESS_BASIC_INFORMATION* basic) {
    const QueryInformationProcess query = queryInformationProcess();
    // A negative NTSTATUS is a failure. The basic information is left filled for commandLineOf,
    // which reads the PEB address from it.
    if (!query || query(process, ProcessBasicInformation, basic, sizeof *basic, nullptr) < 0 ||
        basic->InheritedFromUniqueProcessId != parentId) {
        return false;
    }
    // Limited query access is enough to read the exit code and the times. A null handle (no such
    // process, or no access) fails the first test below.
    const ProcessHandle parent(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId));
    ULONGLONG parentCreated = 0;
    ULONGLONG childCreated = 0;
    DWORD parentExit = 0;
    // For example, a parent created at 100 with a child created at 250 passes. If the parent ended
    // and an unrelated process created at 300 took its identifier, then 300 > 250 and the child is
    // rejected.
    return parent.get() && GetExitCodeProcess(parent.get(), &parentExit) &&
           parentExit == STILL_ACTIVE && creationTime(parent.get(), &parentCreated) &&
           creationTime(process, &childCreated) && parentCreated <= childCreated;
}

bool readMemory(HANDLE process, const void* address, void* out, size_t size) {
    SIZE_T read = 0;
    // A partial copy counts as a failure, so a caller never uses a half-filled structure.
    return ReadProcessMemory(process, address, out, size, &read) && read == size;
}

// The command line through the query made for it, else from the process parameters its PEB
// points at (systems and emulations without that query).
bool commandLineOf(HANDLE process, const PROCESS_BASIC_INFORMATION& basic, std::wstring* line) {
    const QueryInformationProcess query = queryInformationProcess();
    // 64 KiB of room behind the header: the query writes a UNICODE_STRING whose Buffer points just
    // past it, inside this same vector.
    std::vector<unsigned char> buffer(sizeof(UNICODE_STRING) + 65536);
    ULONG needed = 0;
    if (query(process, kProcessCommandLineInformation, buffer.data(),
              static_cast<ULONG>(buffer.size()), &needed) >= 0) {
        UNICODE_STRING text;
        memcpy(&text, buffer.data(), sizeof text);
        const auto* begin = reinterpret_cast<const unsigned char*>(text.Buffer);
        // The text is copied only when its pointer and byte length both lie inside the vector.
        // Otherwise control falls through to the PEB path.
        if (begin >= buffer.data() && begin + text.Length <= buffer.data() + buffer.size()) {
            // Length counts bytes, so 20 bytes become 10 wide characters.
            line->assign(text.Length / sizeof(wchar_t), L'\0');
            memcpy(&(*line)[0], begin, text.Length);
            return true;
        }
    }
    // Three reads in the other process: the PEB, then the parameters block it points at, then the
    // text itself. Each needs the PROCESS_VM_READ access that findProcesses requests.
    PEB peb;
    RTL_USER_PROCESS_PARAMETERS parameters;
    if (!basic.PebBaseAddress || !readMemory(process, basic.PebBaseAddress, &peb, sizeof peb) ||
        !readMemory(process, peb.ProcessParameters, &parameters, sizeof parameters)) {
        return false;
    }
    line->assign(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    // An empty command line counts as read without reading any memory.
    return parameters.CommandLine.Length == 0 ||
           readMemory(process, parameters.CommandLine.Buffer, &(*line)[0],
                      parameters.CommandLine.Length);
}

std::wstring widened(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    // The first call only measures the length; the second converts. With the ANSI code page, the
    // narrow query text compares with the wide text the system reports. An unconvertible text
    // gives an empty string.
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                            length);
    }
    return wide;
}

bool running(HANDLE process) {
    // A process handle becomes signalled when the process ends, so a zero-time wait that times out
    // means it still runs.
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

}  // namespace

std::vector<VerifiedProcess> findProcesses(const ProcessQuery& query, unsigned* unreadable) {
    std::vector<VerifiedProcess> found;
    if (unreadable) {
        *unreadable = 0;
    }
    // Without the query function, neither the parent nor the command line can be checked, so
    // nothing is reported.
    if (!queryInformationProcess()) {
        return found;
    }
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return found;
    }
    // Converted once before the loop, then compared with each candidate's whole command line.
    const std::wstring expectedLine = widened(query.commandText);
    PROCESSENTRY32 entry;
    // Process32First requires dwSize to be set to the structure's size first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID != query.parentId ||
            lstrcmpiA(entry.szExeFile, query.program.c_str()) != 0) {
            continue;  // the snapshot's word first; nothing is opened on strangers
        }
        // The snapshot may be stale: everything is checked again through the handle.
        ProcessHandle process(OpenProcess(
            PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
            entry.th32ProcessID));
        // Filled by parentMatches, then reused by commandLineOf for the PEB address.
        PROCESS_BASIC_INFORMATION basic = {};
        std::wstring line;
        // The cheapest checks come first; parentMatches opens a second process, so it runs last.
        // On continue, the ProcessHandle destructor closes the candidate's handle.
        if (!process.get() || !running(process.get()) ||
            !programMatches(process.get(), query.program) ||
            !parentMatches(process.get(), query.parentId, &basic)) {
            continue;
        }
        // A candidate that passed every check but whose command line could not be read is only
        // counted, never returned.
        if (!commandLineOf(process.get(), basic, &line)) {
            if (unreadable) {
                ++*unreadable;
            }
        } else if (line == expectedLine) {
            // release moves the handle into the VerifiedProcess, which closes it. Until then the
            // open handle keeps the identifier from being reused.
            found.push_back(VerifiedProcess(entry.th32ProcessID,
                                            reinterpret_cast<intptr_t>(process.release())));
        }
    }
    // Reached only after the snapshot was created, so it is closed exactly once.
    CloseHandle(snapshot);
    return found;
}

bool VerifiedProcess::kill() {
    // The process is ended with exit code 1; without a handle, the result is false and nothing is
    // called.
    return m_handle != kNoHandle &&
           TerminateProcess(reinterpret_cast<HANDLE>(m_handle), 1) != FALSE;
}

void VerifiedProcess::close() {
    if (m_handle != kNoHandle) {
        // Resetting to kNoHandle makes a second close, from the destructor or a move assignment,
        // do nothing.
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = kNoHandle;
    }
}

}  // namespace host
