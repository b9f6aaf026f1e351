// Deleting a channel's empty files on Windows: no folder, junction or symbolic link is touched.
#include <windows.h>

#include "ChannelFiles.h"
#include "Dravenor.h"

namespace dravenor {

namespace {
struct FindHandle {
    HANDLE handle;
    ~FindHandle() {
        if (handle != INVALID_HANDLE_VALUE) {
            ::FindClose(handle);
        }
    }
};
}  // namespace

int deleteEmptyChannelFiles(const char* storagePath, const std::string& text) {
    std::string folder(storagePath);
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') &&
           folder[folder.size() - 2] != ':') {
        folder.pop_back();
    }
    DWORD attributes = ::GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return DRAVENOR_STORAGE_UNREADABLE;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return DRAVENOR_PATH_REFUSED;
    }
    if (folder.back() != '\\' && folder.back() != '/') {
        folder += '\\';
    }
    WIN32_FIND_DATAA found;
    FindHandle search{::FindFirstFileA((folder + '*').c_str(), &found)};
    if (search.handle == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : DRAVENOR_STORAGE_UNREADABLE;
    }
    int deleted = 0;
    do {
        const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        if ((found.dwFileAttributes & skipped) || found.nFileSizeHigh != 0 ||
            found.nFileSizeLow != 0 || !isChannelFileName(found.cFileName, text)) {
            continue;
        }
        if (::DeleteFileA((folder + found.cFileName).c_str())) {
            ++deleted;
        }
    } while (::FindNextFileA(search.handle, &found));
    return deleted;
}

}  // namespace dravenor
