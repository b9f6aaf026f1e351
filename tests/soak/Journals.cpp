// Journal parsing for the soak.
#include "Journals.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace soak {

std::string journalPath(const std::string& folder, const std::string& channelText) {
    return folder + "/" + channelText + ".journal";
}

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

SettingsLine parseSettings(const std::string& line) {
    SettingsLine parsed;
    std::istringstream words(line);
    words >> parsed.word;
    std::string word;
    std::map<size_t, std::string> urls;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (key.size() > 3 && startsWith(key, "url") &&
            key.find_first_not_of("0123456789", 3) == std::string::npos) {
            urls[std::stoul(key.substr(3))] = value;
        } else {
            parsed.fields[key] = value;
        }
    }
    for (auto& url : urls) {
        parsed.urls.push_back(std::move(url.second));
    }
    parsed.found = true;
    return parsed;
}

// Throws std::logic_error (std::stoul) on a line that is not Veltrisk's.
void readLine(const std::string& line, JournalRun* run) {
    if (startsWith(line, "start ")) {
        const auto pid = static_cast<uint32_t>(std::stoul(line.substr(6)));
        JournalRun next;
        next.starts = run->starts + 1;
        next.pid = pid;
        next.pids = std::move(run->pids);
        next.pids.push_back(pid);
        *run = std::move(next);
    } else if (startsWith(line, "publish ")) {
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            if (startsWith(word, "remote=")) {
                run->remotePort = static_cast<uint16_t>(std::stoul(word.substr(7)));
            } else if (startsWith(word, "local=")) {
                run->localPort = static_cast<uint16_t>(std::stoul(word.substr(6)));
            }
        }
    } else if (startsWith(line, "block ") || startsWith(line, "settings ")) {
        run->latest = parseSettings(line);
    } else if (startsWith(line, "exec 105 ")) {
        run->executedServer = true;
    }
}

}  // namespace

JournalRun readJournal(const std::string& path) {
    JournalRun run;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return run;
    }
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    size_t begin = 0;
    for (size_t end = content.find('\n'); end != std::string::npos;
         begin = end + 1, end = content.find('\n', begin)) {
        std::string line = content.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        try {
            readLine(line, &run);
        } catch (const std::logic_error&) {
            // Not a line of ours: skipped.
        }
    }
    return run;
}

std::string journalSafe(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > ' ' && byte < 0x7F && byte != '\\') {
            shown.push_back(c);
        } else {
            shown += "\\x";
            shown.push_back(kHex[byte >> 4]);
            shown.push_back(kHex[byte & 15]);
        }
    }
    return shown;
}

}  // namespace soak
