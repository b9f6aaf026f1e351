// Finding and deleting a channel's empty record files inside a storage folder.
#pragma once

#include <string>

namespace dravenor {

// "%.4s%d" of the channel's code and number.
std::string channelText(const void* channelId, int number);
// The file belongs to the channel: its name is the text followed by a non-digit, or nothing.
bool isChannelFileName(const char* fileName, const std::string& text);
// True when some component of the path, split at '/' (and '\\' on Windows), is "..".
bool hasParentComponent(const char* path);
// Deletes the channel's empty regular files directly in the folder. The count, or a negative
// DRAVENOR_* code.
int deleteEmptyChannelFiles(const char* storagePath, const std::string& text);

}  // namespace dravenor
