// Object files: name encoding, open/close protocol, exit clean-up.
//
// Every handle is its own open file description of the object's file holding a shared lock on
// the life byte; the kernel drops it when the handle closes or its process dies, however it
// dies. Opening and closing hold the gate byte exclusively, so "is anyone else alive?" and the
// creation or removal that follows from the answer happen as one step. A file nobody holds is
// garbage whatever it contains: whoever meets one under the gate removes it, and a new object
// always gets a new file, so views that outlived their handles never see another object.
#include "platform/linux/ObjectFile.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/linux/HeaderMappings.h"
#include "platform/linux/ObjectDirectory.h"
#include "platform/linux/PeerFiles.h"

namespace corvane::platform::linux_impl {

static_assert(offsetof(ObjectHeader, eventState) == 32, "event state word at 32");
static_assert(offsetof(ObjectHeader, mutex) == 64, "mutex at 64");
static_assert(sizeof(ObjectHeader) <= 128, "header fits its reserved room");

bool askLifeLock(int fd, bool* held) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLifeLockByte;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        return false;
    }
    *held = lock.l_type != F_UNLCK;
    return true;
}

namespace {

constexpr int kMaxAttempts = 1000;  // each retry means another process removed the file meanwhile

bool lockBytes(int fd, off_t first, off_t count, short type, bool wait) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = first;
    lock.l_len = count;
    int result;
    do {
        result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool lockByte(int fd, off_t byte, short type, bool wait) {
    return lockBytes(fd, byte, 1, type, wait);
}

// Open-file-description locks last as long as the description, which every mapping made through
// it keeps alive: closing the descriptor alone would not let them go. So they are dropped
// explicitly; the death of the process still drops them, mappings included.
void unlockAll(int fd) {
    const int saved = errno;
    lockBytes(fd, 0, 2, F_UNLCK, false);
    errno = saved;
}

// Holds the gate of one object file until it goes out of scope.
class Gate {
  public:
    explicit Gate(int fd) : m_fd(fd), m_held(lockByte(fd, kGateLockByte, F_WRLCK, true)) {}
    ~Gate() {
        if (m_held) {
            const int saved = errno;
            lockByte(m_fd, kGateLockByte, F_UNLCK, false);
            errno = saved;
        }
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    bool held() const { return m_held; }

  private:
    int m_fd;
    bool m_held;
};

// Whether another open file description holds the life lock. In doubt: yes, so that a living
// object is never removed.
bool heldByOthers(int fd) {
    bool held = false;
    return !askLifeLock(fd, &held) || held;
}

enum class Removal { Removed, Gone, Refused };

// Removes the directory entry only when it still names the file behind `fd`: Gone when the name
// went or names another file meanwhile. In the sticky directory only the file's owner, the
// directory's owner or root may remove it; anyone else is Refused (errno EPERM) and leaves it.
// Whichever way, nobody holds the file any more, so this process's header mapping of it goes.
Removal removeIfSame(int directory, const std::string& fileName, int fd) {
    struct stat mine;
    struct stat named;
    if (fstat(fd, &mine) != 0) {
        return Removal::Gone;
    }
    Removal removal = Removal::Gone;
    if (fstatat(directory, fileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
        if (unlinkat(directory, fileName.c_str(), 0) == 0) {
            removal = Removal::Removed;
        } else if (errno != ENOENT) {
            removal = Removal::Refused;
        }
    }
    headerRemoved(mine.st_dev, mine.st_ino);
    return removal;
}

// Files left by processes that died holding the last handle; removed once per process, at its
// first creation, so none stays behind for longer than until the next user starts.
void sweepDeadObjects() {
    UniqueFd directory = openDirectory(false);
    if (!directory.valid()) {
        return;
    }
    const int listing = fcntl(directory.get(), F_DUPFD_CLOEXEC, 0);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!entries) {
        UniqueFd discard(listing);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        UniqueFd fd(
            openat(directory.get(), entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status;
        if (!fd.valid() || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_nlink == 0 || !lockByte(fd.get(), kGateLockByte, F_WRLCK, false)) {
            continue;  // not ours, already gone, or being worked on right now
        }
        if (!heldByOthers(fd.get())) {
            // Refused: another user's, left for its owner or for a sweep of theirs.
            removeIfSame(directory.get(), entry->d_name, fd.get());
        }
        unlockAll(fd.get());
    }
    closedir(entries);
}

std::atomic<pid_t> g_process{0};

void processForked() {
    g_process.store(getpid(), std::memory_order_relaxed);
}

// getpid without a system call each time: handles compare it on every open and close.
pid_t currentProcess() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, &processForked);
        processForked();
        return true;
    }();
    (void)registered;
    return g_process.load(std::memory_order_relaxed);
}

void initMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

}  // namespace

// Letters, digits, '_' and '-' stand for themselves; every other byte becomes %XX. The result
// never holds '/', '.' or a NUL, so no name reaches outside the directory or looks hidden.
bool objectFileName(const char* name, std::string* fileName) {
    if (!name || !*name) {
        errno = EINVAL;
        return false;
    }
    static const char kHex[] = "0123456789ABCDEF";
    fileName->clear();
    // Running out of memory fails the open like any other failure, with errno telling why.
    try {
        for (const char* p = name; *p; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-') {
                fileName->push_back(static_cast<char>(c));
            } else {
                fileName->push_back('%');
                fileName->push_back(kHex[c >> 4]);
                fileName->push_back(kHex[c & 15]);
            }
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    if (fileName->size() > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool readAt(int fd, void* bytes, size_t size, off_t offset) {
    auto* at = static_cast<uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t done = pread(fd, at, size, offset);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = EPROTO;  // the file ends before the data does
            }
            return false;
        }
        at += done;
        size -= static_cast<size_t>(done);
        offset += done;
    }
    return true;
}

bool writeAt(int fd, const void* bytes, size_t size, off_t offset) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t done = pwrite(fd, at, size, offset);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = EIO;
            }
            return false;
        }
        at += done;
        size -= static_cast<size_t>(done);
        offset += done;
    }
    return true;
}

int ObjectFile::fd() const {
    return m_peer ? m_peer->fd.get() : m_fd.get();
}

uint32_t ObjectFile::dataSize() const {
    return m_peer ? m_peer->dataSize : m_dataSize;
}

ObjectHeader* ObjectFile::header() const {
    const HeaderMapping* mapping = m_peer ? m_peer->mapping : m_mapping;
    return mapping ? mapping->header : nullptr;
}

bool ObjectFile::attach(int fd, const struct stat& status) {
    bool madeThroughFd = false;
    m_mapping = attachHeader(fd, status, m_fileName, &madeThroughFd);
    if (madeThroughFd) {
        viewMade();
    }
    return m_mapping != nullptr;
}

// Writes the header of a new file; magic last, so a creator killed meanwhile leaves no object.
bool ObjectFile::initialise(int fd, const struct stat& status, const ObjectSpec& wanted) {
    if (wanted.kind == ObjectKind::SharedMemory) {
        const uint32_t fields[4] = {kObjectVersion, static_cast<uint32_t>(wanted.kind),
                                    wanted.flags, wanted.size};
        return writeAt(fd, fields, sizeof fields, offsetof(ObjectHeader, version)) &&
               writeAt(fd, &kObjectMagic, sizeof kObjectMagic, offsetof(ObjectHeader, magic));
    }
    if (!attach(fd, status)) {
        return false;
    }
    ObjectHeader* header = m_mapping->header;
    header->version = kObjectVersion;
    header->kind = static_cast<uint32_t>(wanted.kind);
    header->flags = wanted.flags;
    header->size = wanted.size;
    header->eventState.store(wanted.initialState ? 1 : 0, std::memory_order_relaxed);
    if (wanted.kind == ObjectKind::Mutex) {
        initMutex(&header->mutex);
    }
    std::atomic_thread_fence(std::memory_order_release);
    header->magic = kObjectMagic;
    return true;
}

void ObjectFile::acquiredMutex(bool abandoned) {
    headerMutexAcquired(m_mapping, abandoned);
}

void ObjectFile::releasedMutex() {
    headerMutexReleased(m_mapping);
}

// ---- open and close ----

namespace {

// The first header fields (magic, version, kind) of an object of `kind`; otherwise false with
// errno EPROTO (not one of our objects) or EEXIST (an object of another kind).
bool headerNamesKind(const uint32_t (&fields)[5], ObjectKind kind) {
    if (fields[0] != kObjectMagic || fields[1] != kObjectVersion) {
        errno = EPROTO;
        return false;
    }
    if (fields[2] != static_cast<uint32_t>(kind)) {
        errno = EEXIST;
        return false;
    }
    return true;
}

}  // namespace

bool ObjectFile::adoptExisting(int fd, const struct stat& status, const ObjectSpec& wanted) {
    uint32_t fields[5];  // magic, version, kind, flags, size
    if (status.st_size < static_cast<off_t>(kHeaderSize)) {
        errno = EPROTO;
        return false;
    }
    // A header this process keeps mapped is read there; others are read, not mapped, so that a
    // file shrunk meanwhile makes a short read, never a fault.
    if (wanted.kind != ObjectKind::SharedMemory) {
        m_mapping = findHeader(status);
    }
    if (m_mapping) {
        std::memcpy(fields, m_mapping->header, sizeof fields);
    } else if (!readAt(fd, fields, sizeof fields, 0)) {
        errno = EPROTO;
        return false;
    }
    if (!headerNamesKind(fields, wanted.kind)) {
        const int error = errno;  // the caller's answer, whatever the release does
        releaseHeader(m_mapping);
        m_mapping = nullptr;
        errno = error;
        return false;
    }
    m_dataSize = fields[4];
    return wanted.kind == ObjectKind::SharedMemory || m_mapping || attach(fd, status);
}

bool ObjectFile::adoptBlockHeader(int fd) {
    uint32_t fields[5];  // magic, version, kind, flags, size
    if (!readAt(fd, fields, sizeof fields, 0)) {
        errno = EPROTO;
        return false;
    }
    if (!headerNamesKind(fields, ObjectKind::SharedMemory)) {
        return false;
    }
    m_dataSize = fields[4];
    return true;
}

// No gate: the life lock alone tells. A holder took it only once the object was complete, and
// nobody removes a file somebody holds, so a file held now is a living, named object. One held
// by nobody is no object; its removal is left to the next open or create under its gate.
bool ObjectFile::openUnheld(const char* name, const ObjectSpec& wanted) {
    if (m_fd.valid() || m_peer || !objectFileName(name, &m_fileName)) {
        if (m_fd.valid() || m_peer) {
            errno = EBUSY;
        }
        return false;
    }
    DirectoryRef directory = objectDirectory(false);
    if (!directory) {
        return false;
    }
    m_peer = findLivingPeerFile(m_fileName, wanted.kind, directory);
    if (m_peer) {
        m_holds = false;
        return true;
    }
    return openUnheldByName(std::move(directory), wanted);
}

bool ObjectFile::openUnheldByName(DirectoryRef directory, const ObjectSpec& wanted) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(openat(directory->get(), m_fileName.c_str(),
                           O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) {
            if (errno != ENOENT) {
                return false;
            }
            if (DirectoryRef replaced = replacedDirectory(directory)) {
                directory = std::move(replaced);
                continue;
            }
            headerNameMissing(m_fileName);
            return false;
        }
        // A block's header is read, never mapped, and that read fails on a file too short or not
        // regular (pread on a FIFO): only an event's kept header mapping needs the file's identity.
        const bool memory = wanted.kind == ObjectKind::SharedMemory;
        struct stat status = {};
        if (!memory) {
            if (fstat(fd.get(), &status) != 0) {
                return false;
            }
            if (!S_ISREG(status.st_mode)) {
                errno = EEXIST;
                return false;
            }
        }
        bool held = false;
        if (!askLifeLock(fd.get(), &held)) {
            return false;
        }
        if (!held) {
            errno = ENOENT;
            return false;
        }
        if (memory ? !adoptBlockHeader(fd.get()) : !adoptExisting(fd.get(), status, wanted)) {
            return false;
        }
        try {
            m_peer = std::make_shared<PeerFile>(std::move(fd), m_fileName, std::move(directory),
                                                wanted.kind, m_mapping, m_dataSize);
        } catch (const std::bad_alloc&) {
            releaseHeader(m_mapping);
            m_mapping = nullptr;
            errno = ENOMEM;
            return false;
        }
        m_mapping = nullptr;  // counted by the peer file now
        m_holds = false;
        keepPeerFile(m_peer);
        return true;
    }
    return false;
}

bool ObjectFile::open(const char* name, const ObjectSpec& wanted, bool create,
                      const mode_t* permissions, bool* alreadyExisted) {
    // Listed only once the gate is let go: the exit hook takes gates while it holds the list.
    if (!openUnlisted(name, wanted, create, permissions, alreadyExisted)) {
        return false;
    }
    m_opener = currentProcess();
    list();
    return true;
}

bool ObjectFile::openUnlisted(const char* name, const ObjectSpec& wanted, bool create,
                              const mode_t* permissions, bool* alreadyExisted) {
    if (m_fd.valid() || !objectFileName(name, &m_fileName)) {
        if (m_fd.valid()) {
            errno = EBUSY;
        }
        return false;
    }
    if (create) {
        static std::once_flag swept;
        std::call_once(swept, sweepDeadObjects);
    }
    DirectoryRef directory;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        // Creating makes the directory when missing and repairs its mode every time.
        if (create || !directory) {
            directory = objectDirectory(create);
            if (!directory) {
                return false;
            }
        }
        const char* fileName = m_fileName.c_str();
        const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        UniqueFd fd;
        bool madeFile = false;
        if (create) {
            fd.reset(openat(directory->get(), fileName, flags | O_CREAT | O_EXCL, 0666));
            madeFile = fd.valid();
            if (!madeFile && errno != EEXIST) {
                return false;
            }
        }
        if (!fd.valid()) {
            fd.reset(openat(directory->get(), fileName, flags));
            if (!fd.valid()) {
                if (errno == ENOENT && create) {
                    continue;  // removed between our two opens
                }
                if (errno == ENOENT) {
                    // The kept directory may be one someone removed or replaced since.
                    if (DirectoryRef replaced = replacedDirectory(directory)) {
                        directory = std::move(replaced);
                        continue;
                    }
                    headerNameMissing(m_fileName);
                }
                return false;
            }
        }
        const Gate gate(fd.get());
        if (!gate.held()) {
            return false;
        }
        struct stat status;
        if (fstat(fd.get(), &status) != 0) {
            return false;
        }
        if (status.st_nlink == 0) {
            headerRemoved(status.st_dev, status.st_ino);
            continue;  // removed before we got the gate; closing fd lets the gate go
        }
        if (!S_ISREG(status.st_mode)) {
            errno = EEXIST;
            return false;
        }
        const bool existed = heldByOthers(fd.get());
        if (!existed && !madeFile) {
            // Garbage. One of another user's is not ours to remove: it stays for its owner or a
            // later sweep, and until then the name cannot be created anew (EPERM).
            const Removal removal = removeIfSame(directory->get(), m_fileName, fd.get());
            if (!create) {
                errno = ENOENT;
                return false;
            }
            if (removal == Removal::Refused) {
                return false;
            }
            continue;
        }
        if (!existed) {
            // Our own new file, untouched: whoever else took the gate first would have removed it.
            const off_t length = static_cast<off_t>(kHeaderSize) +
                                 (wanted.kind == ObjectKind::SharedMemory ? wanted.size : 0);
            if (ftruncate(fd.get(), length) != 0 ||
                (permissions && fchmod(fd.get(), *permissions) != 0) ||
                !initialise(fd.get(), status, wanted)) {
                removeIfSame(directory->get(), m_fileName, fd.get());
                return false;
            }
            m_dataSize = wanted.size;
        } else if (!adoptExisting(fd.get(), status, wanted)) {
            return false;
        }
        if (!lockByte(fd.get(), kLifeLockByte, F_RDLCK, false)) {
            if (!existed) {
                removeIfSame(directory->get(), m_fileName, fd.get());
            }
            releaseHeader(m_mapping);
            m_mapping = nullptr;
            return false;
        }
        m_fd = std::move(fd);
        m_directory = std::move(directory);
        if (alreadyExisted) {
            *alreadyExisted = existed;
        }
        return true;
    }
    errno = EBUSY;
    return false;
}

ObjectFile::~ObjectFile() {
    if (!m_fd.valid()) {
        return;
    }
    const int saved = errno;
    if (m_holds) {
        unlist();
    }
    if (m_holds && m_opener == currentProcess()) {
        if (lockByte(m_fd.get(), kGateLockByte, F_WRLCK, true) && !heldByOthers(m_fd.get())) {
            removeIfSame(m_directory->get(), m_fileName, m_fd.get());
        }
        // Life and gate go together, so no opener sees a half-closed handle: explicitly when a
        // view keeps the open file description, otherwise with it when the descriptor closes.
        if (m_unlockBeforeClose) {
            unlockAll(m_fd.get());
        }
    }
    releaseHeader(m_mapping);
    m_fd.reset();
    m_directory.reset();
    errno = saved;
}

// ---- handles still open at exit ----
//
// A process that dies holding the last handle leaves its file to the next sweep. A normal exit
// does not wait for that: a host that never closes would otherwise leave every work parameter
// block it held behind.

namespace {

std::mutex g_openLock;
ObjectFile* g_firstOpen = nullptr;
pid_t g_hookedProcess = 0;  // registered the exit hook; a child forked later inherits it

}  // namespace

void ObjectFile::list() {
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        g_hookedProcess = getpid();
        std::atexit(&ObjectFile::removeLastHeldAtExit);  // without it, the sweep still cleans
    });
    std::lock_guard<std::mutex> guard(g_openLock);
    m_previous = nullptr;
    m_next = g_firstOpen;
    if (m_next) {
        m_next->m_previous = this;
    }
    g_firstOpen = this;
}

void ObjectFile::unlist() {
    std::lock_guard<std::mutex> guard(g_openLock);
    (m_previous ? m_previous->m_next : g_firstOpen) = m_next;
    if (m_next) {
        m_next->m_previous = m_previous;
    }
    m_previous = nullptr;
    m_next = nullptr;
}

void ObjectFile::removeLastHeldAtExit() {
    const int saved = errno;
    const pid_t self = currentProcess();
    std::unique_lock<std::mutex> guard(g_openLock, std::defer_lock);
    // A child forked while another thread held the lock would wait for ever; it can only have
    // handles of its own when it opened them itself, after the fork, with the lock free.
    if (self == g_hookedProcess) {
        guard.lock();
    } else if (!guard.try_lock()) {
        return;
    }
    for (const ObjectFile* file = g_firstOpen; file; file = file->m_next) {
        // A forked child shares its parent's open file descriptions: the parent's objects would
        // look held by nobody else.
        if (file->m_opener != self) {
            continue;
        }
        // The life lock stays until the process is gone: late threads keep a living object.
        const Gate gate(file->m_fd.get());
        if (gate.held() && !heldByOthers(file->m_fd.get())) {
            removeIfSame(file->m_directory->get(), file->m_fileName, file->m_fd.get());
        }
    }
    errno = saved;
}

}  // namespace corvane::platform::linux_impl
