// Deleting a channel's empty files on POSIX: every step relative to the opened folder.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "ChannelFiles.h"
#include "Dravenor.h"

namespace dravenor {

namespace {
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
}  // namespace

int deleteEmptyChannelFiles(const char* storagePath, const std::string& text) {
    std::string folder(storagePath);
    // A trailing slash would make the kernel follow a final symbolic link.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat info;
        if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            return DRAVENOR_PATH_REFUSED;
        }
        return DRAVENOR_STORAGE_UNREADABLE;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return DRAVENOR_STORAGE_UNREADABLE;
    }
    int deleted = 0;
    while (struct dirent* entry = ::readdir(dir.get())) {
        if (!isChannelFileName(entry->d_name, text)) {
            continue;
        }
        // POSIX deletes by name only and cannot hold writers off: content written between this
        // check and the unlink, a few system calls later, goes with the file.
        struct stat info;
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISREG(info.st_mode) && info.st_size == 0 && ::unlinkat(fd, entry->d_name, 0) == 0) {
            ++deleted;
        }
    }
    return deleted;
}

}  // namespace dravenor
