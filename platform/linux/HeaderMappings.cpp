// Header mappings kept across handles.
//
// Mapping a header page, faulting it in and unmapping it again (a TLB shootdown on every other
// CPU the process runs on) was most of what opening an accessor's event cost. A mapping holds
// no lock: its open file description lost its life lock when the handle it was made through
// closed (closing unlocks explicitly), so a kept mapping never keeps an object alive. It only
// pins the file's page, until the file is known to be gone: removed by this process, found
// removed or as garbage when a name is opened, or seen no longer named by the scan that runs
// whenever the number of mappings has doubled since the last one.
#include "platform/linux/HeaderMappings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/linux/ObjectDirectory.h"
#include "platform/linux/ObjectFile.h"

namespace corvane::platform::linux_impl {

namespace {

constexpr size_t kFirstScan = 64;

using Key = std::pair<dev_t, ino_t>;

struct Mappings {
    std::map<Key, HeaderMapping*> byFile;
    std::vector<HeaderMapping*> orphans;  // removed, kept only for a thread owning the mutex
    size_t scanAt = kFirstScan;
};

std::mutex g_mappingsLock;
Mappings* g_mappings;  // never destroyed: handles may outlive statics

// An owner thread that has ended no longer needs the mapping: the kernel is done with it. A
// thread identifier reused meanwhile only keeps the mapping, never unmaps one in use.
bool ownerGone(const HeaderMapping& mapping) {
    return mapping.ownerDepth == 0 ||
           (tgkill(getpid(), mapping.ownerThread, 0) != 0 && errno == ESRCH);
}

// Called with g_mappingsLock held, for a mapping no handle uses.
void unmapNow(HeaderMapping* mapping) {
    g_mappings->byFile.erase(Key(mapping->device, mapping->inode));
    munmap(mapping->header, kHeaderSize);
    delete mapping;
}

// Called with g_mappingsLock held: a removed file's mapping goes once nothing needs it. A thread
// still owning the mutex keeps it listed: the file cannot get another inode's number while
// mapped, so a later handle of the same object finds it again and can release through it.
void dropIfRemoved(HeaderMapping* mapping) {
    if (!mapping->removed || mapping->handles > 0) {
        return;
    }
    const bool orphan = std::find(g_mappings->orphans.begin(), g_mappings->orphans.end(),
                                  mapping) != g_mappings->orphans.end();
    if (ownerGone(*mapping)) {
        if (orphan) {
            g_mappings->orphans.erase(
                std::find(g_mappings->orphans.begin(), g_mappings->orphans.end(), mapping));
        }
        unmapNow(mapping);
    } else if (!orphan) {
        try {
            g_mappings->orphans.push_back(mapping);
        } catch (const std::bad_alloc&) {
            // Stays listed by file; the scan finds it again.
        }
    }
}

// Mappings kept only for an owner thread that has since released or ended. Rare: only a handle
// closed before its thread released the mutex leaves one.
void dropOrphans() {
    const int saved = errno;
    for (size_t i = 0; i < g_mappings->orphans.size();) {
        HeaderMapping* mapping = g_mappings->orphans[i];
        if (mapping->handles == 0 && ownerGone(*mapping)) {
            g_mappings->orphans.erase(g_mappings->orphans.begin() + static_cast<ptrdiff_t>(i));
            unmapNow(mapping);
        } else {
            ++i;
        }
    }
    errno = saved;
}

// Called with g_mappingsLock held: lets go of the mappings no handle uses whose file the
// directory no longer names (removed by another process, or replaced by a new object's file).
void scanIfGrown() {
    if (g_mappings->byFile.size() < g_mappings->scanAt) {
        return;
    }
    const int saved = errno;
    const DirectoryRef directory = objectDirectory(false);
    if (directory) {
        std::vector<HeaderMapping*> idle;
        for (const auto& entry : g_mappings->byFile) {
            if (entry.second->handles == 0 && !entry.second->removed) {
                idle.push_back(entry.second);
            }
        }
        for (HeaderMapping* mapping : idle) {
            struct stat named;
            if (fstatat(directory->get(), mapping->fileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) !=
                    0 ||
                named.st_dev != mapping->device || named.st_ino != mapping->inode) {
                mapping->removed = true;
                dropIfRemoved(mapping);
            }
        }
    }
    g_mappings->scanAt = std::max(kFirstScan, 2 * g_mappings->byFile.size());
    errno = saved;
}

}  // namespace

namespace {

// Called with g_mappingsLock held.
HeaderMapping* countHandle(const struct stat& status) {
    const auto found = g_mappings->byFile.find(Key(status.st_dev, status.st_ino));
    if (found == g_mappings->byFile.end()) {
        return nullptr;
    }
    // The caller saw the file named under its gate: whatever was concluded before is stale.
    found->second->removed = false;
    ++found->second->handles;
    return found->second;
}

}  // namespace

HeaderMapping* findHeader(const struct stat& status) {
    std::lock_guard<std::mutex> guard(g_mappingsLock);
    return g_mappings ? countHandle(status) : nullptr;
}

HeaderMapping* attachHeader(int fd, const struct stat& status, const std::string& fileName,
                            bool* madeThroughFd) {
    *madeThroughFd = false;
    std::lock_guard<std::mutex> guard(g_mappingsLock);
    if (!g_mappings) {
        g_mappings = new (std::nothrow) Mappings();
        if (!g_mappings) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    dropOrphans();
    if (HeaderMapping* kept = countHandle(status)) {
        return kept;
    }
    try {
        scanIfGrown();
    } catch (const std::bad_alloc&) {
        // The scan waits for the next mapping.
    }
    void* view = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        return nullptr;
    }
    HeaderMapping* mapping = nullptr;
    try {
        mapping = new HeaderMapping{status.st_dev,
                                    status.st_ino,
                                    static_cast<ObjectHeader*>(view),
                                    fileName,
                                    1,
                                    false,
                                    0,
                                    0};
        g_mappings->byFile.emplace(Key(status.st_dev, status.st_ino), mapping);
        *madeThroughFd = true;
        return mapping;
    } catch (const std::bad_alloc&) {
        delete mapping;
    }
    munmap(view, kHeaderSize);
    errno = ENOMEM;
    return nullptr;
}

void releaseHeader(HeaderMapping* mapping) {
    if (!mapping) {
        return;  // shared memory has none
    }
    std::lock_guard<std::mutex> guard(g_mappingsLock);
    --mapping->handles;
    const int saved = errno;
    dropIfRemoved(mapping);
    errno = saved;
    dropOrphans();
}

void headerRemoved(dev_t device, ino_t inode) {
    std::lock_guard<std::mutex> guard(g_mappingsLock);
    if (!g_mappings) {
        return;
    }
    const auto found = g_mappings->byFile.find(Key(device, inode));
    if (found != g_mappings->byFile.end()) {
        const int saved = errno;
        found->second->removed = true;
        dropIfRemoved(found->second);
        errno = saved;
    }
}

void headerNameMissing(const std::string& fileName) {
    std::lock_guard<std::mutex> guard(g_mappingsLock);
    if (!g_mappings) {
        return;
    }
    const int saved = errno;
    // Dropping one erases it from byFile, so the walk starts again after each; rarely more
    // than one is kept under a name.
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (const auto& entry : g_mappings->byFile) {
            HeaderMapping* mapping = entry.second;
            if (mapping->handles == 0 && !mapping->removed && mapping->fileName == fileName) {
                mapping->removed = true;
                dropIfRemoved(mapping);
                dropped = true;
                break;
            }
        }
    }
    errno = saved;
}

void headerMutexAcquired(HeaderMapping* mapping, bool abandoned) {
    std::lock_guard<std::mutex> guard(g_mappingsLock);
    const pid_t self = gettid();
    // Abandoned: whoever owned it before is dead, in this process or another.
    if (abandoned || mapping->ownerDepth == 0 || mapping->ownerThread != self) {
        mapping->ownerThread = self;
        mapping->ownerDepth = 0;
    }
    ++mapping->ownerDepth;
}

void headerMutexReleased(HeaderMapping* mapping) {
    std::lock_guard<std::mutex> guard(g_mappingsLock);
    if (mapping->ownerDepth > 0 && mapping->ownerThread == gettid()) {
        --mapping->ownerDepth;
    }
}

}  // namespace corvane::platform::linux_impl
