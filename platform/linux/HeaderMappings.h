// This process's mappings of object files' header pages (events and mutexes), one per file,
// shared by its handles and kept after the last of them closes while the file is still named.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace corvane::platform::linux_impl {

struct ObjectHeader;

struct HeaderMapping {
    dev_t device;
    ino_t inode;
    ObjectHeader* header;
    std::string fileName;  // to tell whether the directory still names the file
    unsigned handles;
    bool removed;         // the file is known to be gone from the directory
    pid_t ownerThread;    // of this process, while it owns the mutex through this mapping
    unsigned ownerDepth;  // its recursive count
};

// The mapping of the file behind `fd`, made through `fd` when this process has none (then
// `*madeThroughFd`: the mapping keeps that descriptor's open file description alive after the
// descriptor closes); counts a handle. Null with errno on failure.
HeaderMapping* attachHeader(int fd, const struct stat& status, const std::string& fileName,
                            bool* madeThroughFd);
// The mapping this process keeps of the file, counting a handle; null when it has none.
HeaderMapping* findHeader(const struct stat& status);
// The handle is gone. The mapping stays for a later handle while its file is named; one whose
// file is gone is unmapped once no thread owns the mutex through it.
void releaseHeader(HeaderMapping* mapping);
// The file (device, inode) left the directory: its mapping goes as soon as nothing needs it.
void headerRemoved(dev_t device, ino_t inode);
// The directory names no file `fileName`: mappings of files once named so go likewise.
void headerNameMissing(const std::string& fileName);

// A thread of this process took or let go of the mutex in the mapping.
void headerMutexAcquired(HeaderMapping* mapping, bool abandoned);
void headerMutexReleased(HeaderMapping* mapping);

}  // namespace corvane::platform::linux_impl
