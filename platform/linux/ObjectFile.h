// One named object's file in the machine-wide object directory, and the locks that give it a
// lifetime: it exists while an open handle in some process holds its life lock.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/ObjectDirectory.h"
#include "platform/linux/UniqueFd.h"

namespace corvane::platform::linux_impl {

constexpr const char* kObjectDirectory = "/dev/shm/corvane-objects";
constexpr mode_t kDirectoryMode = 01777;       // everyone may make names; only owners remove them
constexpr uint32_t kObjectMagic = 0x424F5643;  // "CVOB" in file order
constexpr uint32_t kObjectVersion = 1;
constexpr size_t kHeaderSize = 4096;  // shared-memory data starts here, page-aligned

// Byte ranges of the file locked with open-file-description locks; no data lives there.
constexpr off_t kLifeLockByte = 0;  // read-locked by every open handle
constexpr off_t kGateLockByte = 1;  // write-locked while a handle is opened or closed

enum class ObjectKind : uint32_t { SharedMemory = 1, Mutex = 2, Event = 3 };
constexpr uint32_t kManualResetFlag = 1;

// The first bytes of every object file; the rest of the first page is zero.
struct ObjectHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t kind;
    uint32_t flags;
    uint32_t size;  // shared memory: the bytes its creator asked for
    uint32_t reserved0[3];
    std::atomic<uint32_t> eventState;  // bit 0 signalled, bits 1-31 count the sets
    uint32_t reserved1[7];
    pthread_mutex_t mutex;  // robust, recursive, process-shared
};

struct ObjectSpec {
    ObjectKind kind;
    uint32_t flags;     // events: kManualResetFlag
    uint32_t size;      // shared memory
    bool initialState;  // events
};

// The name of the object's file in the directory: letters, digits, '_' and '-' as they are,
// every other byte as %XX. False (errno EINVAL, ENAMETOOLONG or ENOMEM) for a name with no file.
bool objectFileName(const char* name, std::string* fileName);

// Whole positional reads and writes on an object's file, retried when interrupted or partial.
// Failures keep errno; a read that meets the end of a shrunk file fails with EPROTO.
bool readAt(int fd, void* bytes, size_t size, off_t offset);
bool writeAt(int fd, const void* bytes, size_t size, off_t offset);

// Whether an open file description other than the one behind `fd` holds the object's life lock,
// in `*held`; false with errno when the kernel could not tell.
bool askLifeLock(int fd, bool* held);

struct HeaderMapping;
struct PeerFile;

class ObjectFile {
  public:
    ObjectFile() = default;
    // Closing the last handle anywhere removes the object. In a child forked without exec it
    // only lets go of the descriptor: the open file description and its locks are the parent's.
    ~ObjectFile();
    ObjectFile(const ObjectFile&) = delete;
    ObjectFile& operator=(const ObjectFile&) = delete;

    // Opens the living object `name`, or with `create` makes a new one when none lives. A name
    // that lives as another kind fails with EEXIST; a missing one without `create`, ENOENT.
    // `permissions` null: 0666 less the umask.
    bool open(const char* name, const ObjectSpec& wanted, bool create, const mode_t* permissions,
              bool* alreadyExisted);

    // Uses the living object `name` without holding it: no life lock is taken, so this handle
    // keeps nothing alive, and closing it removes nothing. ENOENT when none lives. The file stays
    // open for later such uses while its object lives (PeerFiles.h).
    bool openUnheld(const char* name, const ObjectSpec& wanted);

    int fd() const;
    // A view was mapped through fd(): its open file description, and the locks on it, would
    // outlive closing the descriptor, so closing unlocks first.
    void viewMade() const { m_unlockBeforeClose = true; }
    // Events and mutexes only: shared memory keeps no header mapping, so a file shrunk under it
    // can make no access of ours fault.
    ObjectHeader* header() const;
    // Shared memory: the size its creator asked for, as read when the handle was opened.
    uint32_t dataSize() const;

    // While a thread of this process owns the object's mutex, the kernel may still write into
    // the mapping it was locked through (when that thread dies), so the mapping outlives the
    // handles until the thread has released the mutex or ended. Called by the owner thread.
    void acquiredMutex(bool abandoned);
    void releasedMutex();

  private:
    bool openUnlisted(const char* name, const ObjectSpec& wanted, bool create,
                      const mode_t* permissions, bool* alreadyExisted);
    // Checks an existing object's header against `wanted` and takes this process's mapping.
    bool adoptExisting(int fd, const struct stat& status, const ObjectSpec& wanted);
    // adoptExisting for a peer's shared memory, from its header's bytes alone.
    bool adoptBlockHeader(int fd);
    bool attach(int fd, const struct stat& status);
    // openUnheld without the kept files: opens `m_fileName` by name.
    bool openUnheldByName(DirectoryRef directory, const ObjectSpec& wanted);
    bool initialise(int fd, const struct stat& status, const ObjectSpec& wanted);
    void list();
    void unlist();
    // At normal exit: the last-holder step of closing for every handle this process opened and
    // still has. Views stay mapped and handles open, since other threads may still use them.
    static void removeLastHeldAtExit();

    UniqueFd m_fd;
    std::shared_ptr<PeerFile> m_peer;  // instead of m_fd and m_mapping, for an unheld handle
    DirectoryRef m_directory;          // the one the file was opened in, to remove it from
    std::string m_fileName;
    HeaderMapping* m_mapping = nullptr;  // this process's view of the header page
    uint32_t m_dataSize = 0;
    mutable bool m_unlockBeforeClose = false;
    bool m_holds = true;  // holds the life lock
    pid_t m_opener = 0;
    ObjectFile* m_previous = nullptr;  // in the list of open handles
    ObjectFile* m_next = nullptr;
};

}  // namespace corvane::platform::linux_impl
