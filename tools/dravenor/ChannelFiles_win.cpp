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

struct FileHandle {
    HANDLE handle;
    ~FileHandle() {
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
};

// The listing's size lags behind a file that is open for writing, so size and kind are read on
// the opened entry itself, and the delete goes through that same handle. Others may go on
// reading or deleting, but none may write while we hold it: a file someone still writes is
// refused to open and stays.
bool deleteIfEmptyFile(const std::string& path) {
    FileHandle file{::CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE || ::GetFileType(file.handle) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD notPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (!::GetFileInformationByHandle(file.handle, &info) || (info.dwFileAttributes & notPlain) ||
        info.nFileSizeHigh != 0 || info.nFileSizeLow != 0) {
        return false;
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(file.handle, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}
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
        // The listing only narrows the choice; the opened entry decides.
        const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        if ((found.dwFileAttributes & skipped) || !isChannelFileName(found.cFileName, text)) {
            continue;
        }
        if (deleteIfEmptyFile(folder + found.cFileName)) {
            ++deleted;
        }
    } while (::FindNextFileA(search.handle, &found));
    return deleted;
}

}  // namespace dravenor
