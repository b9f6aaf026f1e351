// Where the running executable lives, and how a dynamic library file is named here.
#pragma once

#include <string>

namespace corvane::platform {

// Full path of the process's executable; empty when it cannot be had whole.
std::string executablePath();
// The executable's folder without a trailing separator; empty when unknown.
std::string executableDirectory();
char pathSeparator();
// "Dravenor" -> "Dravenor.dll" on Windows, "libDravenor.so" elsewhere.
std::string libraryFileName(const char* baseName);
// "Veltrisk" -> "Veltrisk.exe" on Windows, "Veltrisk" elsewhere.
std::string executableFileName(const char* baseName);
// The library file for a base name inside a folder; empty when the folder is empty.
std::string libraryPathIn(const std::string& directory, const char* baseName);

}  // namespace corvane::platform
