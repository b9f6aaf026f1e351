// Test-only misbehaviour of the accessor, chosen per channel through VELTRISK_FAULTS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::accessor {

enum class DieAt { Never, Start, AfterCondition, AfterPorts, OnCommand };

// All off by default: without the variable the accessor behaves normally.
struct Faults {
    uint32_t portDelayMs = 0;
    bool noPortEvent = false;
    bool hasStartError = false;
    int32_t startError = 0;
    bool noInfoRecord = false;
    uint32_t cmdDelayMs = 0;
    bool cmdNever = false;
    bool hasCmdResult = false;
    int32_t cmdResult = 0;
    bool ignoreStop = false;
    bool noStatus = false;
    uint32_t statusIntervalMs = 1000;
    int32_t statusCode = 0;  // the code every status report carries
    bool hasStatusText = false;
    std::string statusText;  // when set, the whole text of every status report
    DieAt dieAt = DieAt::Never;

    // The faults in force, in the variable's own syntax ("" when none).
    std::string describe() const;
};

// `faultsText`: entries separated by ';', each "<channel text>:<fault>[,<fault>...]"; the channel text
// "*" matches every channel. Entries apply in order, so a later one overrides an earlier one.
// Malformed entries and unknown or malformed faults are skipped and listed in `problems`.
Faults parseFaults(const std::string& faultsText, const std::string& channelText,
                   std::vector<std::string>* problems);

}  // namespace corvane::accessor
