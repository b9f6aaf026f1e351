// A process's /proc/<pid>/stat line, read for the figures that look at processes from outside.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Fields 3 onwards (the state first), or an empty stream when the process is gone. The name
// before them may hold spaces and parentheses, so they are found after its last ')'.
inline std::istringstream procStatFields(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    size_t close = std::string::npos;
    if (std::getline(in, line)) {
        close = line.rfind(')');
    }
    return std::istringstream(close == std::string::npos || close + 2 > line.size()
                                  ? std::string()
                                  : line.substr(close + 2));
}
