// The kept peer files: a map by file name under one short lock. Lock tests, closes and header
// releases happen outside it.
#include "platform/linux/PeerFiles.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/linux/HeaderMappings.h"

namespace corvane::platform::linux_impl {

namespace {

// At most this many, and never more than a quarter of the descriptors this process may open.
constexpr size_t kMostKept = 4096;
// Kept files looked at for an ended object each time another is kept, so that files of ended
// peers go even when nobody asks for them again.
constexpr size_t kCheckedPerKeep = 2;

using PeerFileMap = std::map<std::string, std::shared_ptr<PeerFile>>;

struct Kept {
    PeerFileMap files;
    std::string nextChecked;  // where the next check of kept files begins
};

std::mutex g_keptLock;

// Never freed, so that a handle a static destructor closes still finds it.
Kept& kept() {
    static Kept* const instance = new Kept;
    return *instance;
}

// Whether some open file description holds the life lock; in doubt, no: the caller then opens
// the object by name, which tells for certain.
bool heldBySomeone(int fd) {
    const int saved = errno;
    bool held = false;
    const bool told = askLifeLock(fd, &held);
    errno = saved;
    return told && held;
}

size_t mostKept() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kMostKept;
    }
    return std::min<size_t>(kMostKept, static_cast<size_t>(limit.rlim_cur / 4));
}

// Drops `file` when it is still the one kept under its name. The caller lets go of its own
// reference outside the lock.
void dropIfKept(const std::shared_ptr<PeerFile>& file) {
    std::lock_guard<std::mutex> guard(g_keptLock);
    PeerFileMap& files = kept().files;
    auto at = files.find(file->fileName);
    if (at != files.end() && at->second == file) {
        files.erase(at);
    }
}

}  // namespace

PeerFile::~PeerFile() {
    releaseHeader(mapping);
}

std::shared_ptr<PeerFile> findLivingPeerFile(const std::string& fileName, ObjectKind kind,
                                             const DirectoryRef& directory) {
    std::shared_ptr<PeerFile> file;
    {
        std::lock_guard<std::mutex> guard(g_keptLock);
        PeerFileMap& files = kept().files;
        auto at = files.find(fileName);
        if (at == files.end()) {
            return nullptr;
        }
        file = at->second;
    }
    if (file->kind != kind || file->directory != directory) {
        return nullptr;  // opened by name, which tells what the name is now
    }
    // Nobody removes a file somebody holds, so a held file is still the object of its name.
    if (heldBySomeone(file->fd.get())) {
        return file;
    }
    dropIfKept(file);
    return nullptr;
}

void keepPeerFile(const std::shared_ptr<PeerFile>& file) {
    const size_t most = mostKept();
    std::vector<std::shared_ptr<PeerFile>> checked;
    std::shared_ptr<PeerFile> replaced;  // let go of outside the lock
    try {
        checked.reserve(kCheckedPerKeep);
        std::lock_guard<std::mutex> guard(g_keptLock);
        Kept& state = kept();
        PeerFileMap& files = state.files;
        auto at = files.upper_bound(state.nextChecked);
        for (size_t i = 0; i < kCheckedPerKeep && !files.empty(); ++i) {
            if (at == files.end()) {
                at = files.begin();
            }
            if (at->second != file) {
                checked.push_back(at->second);
            }
            state.nextChecked = at->first;
            ++at;
        }
        auto named = files.find(file->fileName);
        if (named != files.end()) {
            replaced = std::exchange(named->second, file);
        } else if (files.size() < most) {
            files.emplace(file->fileName, file);
        }
    } catch (const std::bad_alloc&) {
        // Not kept: the file serves its handle alone, as if there were no room.
    }
    for (const std::shared_ptr<PeerFile>& other : checked) {
        if (!heldBySomeone(other->fd.get())) {
            dropIfKept(other);
        }
    }
}

void forgetPeerFiles() {
    PeerFileMap forgotten;  // closed outside the lock
    {
        std::lock_guard<std::mutex> guard(g_keptLock);
        forgotten.swap(kept().files);
        kept().nextChecked.clear();
    }
}

}  // namespace corvane::platform::linux_impl
