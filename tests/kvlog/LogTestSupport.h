// Fresh folders, environment settings and file reading for the log library's tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kvlogtest {

namespace fs = std::filesystem;

inline void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline void clearEnvironment(const char* name) {
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// Every folder made by freshFolder, removed when the test program ends.
inline std::vector<fs::path>& madeFolders() {
    static std::vector<fs::path> folders;
    return folders;
}

// A new empty folder under the system's temporary folder.
inline fs::path freshFolder(const char* tag) {
    static std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::path folder =
        fs::temp_directory_path() / (std::string("kvlog-") + tag + "-" + std::to_string(random()));
    fs::create_directories(folder);
    madeFolders().push_back(folder);
    return folder;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The text after the fixed part of a line ("date time LEVEL tid 0xMASK CODE ").
inline std::string bodyOf(const std::string& line) {
    size_t at = 0;
    for (int field = 0; field < 6 && at != std::string::npos; ++field) {
        at = line.find(' ', at);
        if (at != std::string::npos) {
            while (at < line.size() && line[at] == ' ') {
                ++at;
            }
        }
    }
    return at == std::string::npos ? std::string() : line.substr(at);
}

}  // namespace kvlogtest
