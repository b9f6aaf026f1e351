// Reading our accessor's journals (docs/accessor.md): one file per channel, appended by every
// run of the channel's accessor, possibly while it is being read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace soak {

// A `block` or `settings` line: the words after the first as key=value.
struct SettingsLine {
    bool found = false;
    std::string word;  // "block" or "settings"
    std::map<std::string, std::string> fields;
    std::vector<std::string> urls;  // url0, url1, ... in order
};

// The latest run in one journal.
struct JournalRun {
    size_t starts = 0;           // runs so far
    uint32_t pid = 0;            // of the latest run; 0 when none began
    std::vector<uint32_t> pids;  // of every run, in order
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    bool executedServer = false;  // it executed a SetTSRECParam (105)
    SettingsLine latest;          // its latest block or settings line
};

// `<folder>/<channel text>.journal`; the channel texts of the soak need no escaping.
std::string journalPath(const std::string& folder, const std::string& channelText);

// Whole lines only: a line still being written is left for the next read.
JournalRun readJournal(const std::string& path);

// A text as the journal shows texts from peers: bytes outside '!'..'~', and '\', as \xNN.
std::string journalSafe(const std::string& text);

}  // namespace soak
