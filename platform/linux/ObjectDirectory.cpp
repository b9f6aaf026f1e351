// The object directory. Opening it costs a path walk, an open and a close; a process that opens
// objects by name for every command keeps one descriptor of it instead. Keeping it holds no
// object: only handles' files carry life locks.
#include "platform/linux/ObjectDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <new>

#include "platform/linux/ObjectFile.h"

namespace corvane::platform::linux_impl {

namespace {

std::mutex g_directoryLock;
// Not owning: the descriptor lives while some handle holds it, so a process (a host whose
// module stopped) that holds no object holds no descriptor of the directory either.
std::weak_ptr<const UniqueFd>* g_directory;  // never destroyed: handles may outlive statics

DirectoryRef share(UniqueFd fd) {
    if (!fd.valid()) {
        return nullptr;
    }
    try {
        return std::make_shared<const UniqueFd>(std::move(fd));
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

bool sameDirectory(int first, int second) {
    struct stat a;
    struct stat b;
    return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Keeps a directory just opened, or returns the kept one when it is the same directory: threads
// that open it at the same moment end up sharing one descriptor, not keeping one each alive
// through their handles.
DirectoryRef keep(DirectoryRef fresh) {
    const int saved = errno;
    std::lock_guard<std::mutex> guard(g_directoryLock);
    if (!g_directory) {
        g_directory = new (std::nothrow) std::weak_ptr<const UniqueFd>();
        if (!g_directory) {
            return fresh;  // not kept; the caller still uses it
        }
    }
    DirectoryRef kept = g_directory->lock();
    if (kept && sameDirectory(kept->get(), fresh->get())) {
        errno = saved;
        return kept;
    }
    *g_directory = fresh;
    errno = saved;
    return fresh;
}

}  // namespace

// Open to every local user and sticky, as /tmp is: anyone may make a name, but only a file's
// owner, the directory's owner or root may remove one, so no user removes another's living
// object. A directory we own that lacks the bit (an older build made it) gets it back.
UniqueFd openDirectory(bool create) {
    const bool made = create && mkdir(kObjectDirectory, 0777) == 0;
    UniqueFd directory(open(kObjectDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (directory.valid() && fstat(directory.get(), &status) == 0 &&
        (made || ((status.st_mode & S_ISVTX) == 0 && status.st_uid == geteuid()))) {
        const int saved = errno;
        fchmod(directory.get(), made ? kDirectoryMode : (status.st_mode & 0777) | S_ISVTX);
        errno = saved;
    }
    return directory;
}

namespace {

// The kept directory when the path still names it, its mode repaired as openDirectory does.
DirectoryRef keptForCreate() {
    DirectoryRef kept;
    {
        std::lock_guard<std::mutex> guard(g_directoryLock);
        if (g_directory) {
            kept = g_directory->lock();
        }
    }
    struct stat mine;
    struct stat atPath;
    if (!kept || fstat(kept->get(), &mine) != 0 || stat(kObjectDirectory, &atPath) != 0 ||
        mine.st_dev != atPath.st_dev || mine.st_ino != atPath.st_ino) {
        return nullptr;
    }
    if ((mine.st_mode & S_ISVTX) == 0 && mine.st_uid == geteuid()) {
        fchmod(kept->get(), (mine.st_mode & 0777) | S_ISVTX);
    }
    return kept;
}

}  // namespace

DirectoryRef objectDirectory(bool create) {
    const int saved = errno;
    if (create) {
        if (DirectoryRef kept = keptForCreate()) {
            errno = saved;
            return kept;
        }
    } else {
        std::lock_guard<std::mutex> guard(g_directoryLock);
        if (g_directory) {
            if (DirectoryRef kept = g_directory->lock()) {
                return kept;
            }
        }
    }
    errno = saved;
    DirectoryRef directory = share(openDirectory(create));
    return directory ? keep(std::move(directory)) : nullptr;
}

DirectoryRef replacedDirectory(const DirectoryRef& used) {
    const int saved = errno;
    struct stat atPath;
    struct stat mine;
    if (stat(kObjectDirectory, &atPath) != 0 || fstat(used->get(), &mine) != 0 ||
        (atPath.st_dev == mine.st_dev && atPath.st_ino == mine.st_ino)) {
        errno = saved;
        return nullptr;
    }
    DirectoryRef directory = share(openDirectory(false));
    if (directory) {
        directory = keep(std::move(directory));
    }
    errno = saved;
    return directory;
}

}  // namespace corvane::platform::linux_impl
