// Parsing VELTRISK_FAULTS.
#include "Faults.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace corvane::accessor {

namespace {

// There is always at least one part. "" gives [""], "a;;b" gives a, "", b, and a trailing
// separator gives a trailing empty part. An empty fault after a ',' therefore reaches applyFault
// and is reported as a problem.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
        if (end == std::string::npos) {
            return parts;
        }
        begin = end + 1;
    }
}

// Whole-text decimal numbers only: "12x", " 12" and out-of-range values are refused.
bool parseI32(const std::string& text, int32_t* value) {
    // The first-character check refuses a leading space or '+', which strtoll would accept. "-"
    // alone leaves end on the '-', so it is refused too.
    if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // Parsing as long long catches values just outside int32: "2147483648" parses but exceeds
    // INT32_MAX.
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

// Accepts 0 to 2147483647 ms; "-1" is refused.
bool parseMs(const std::string& text, uint32_t* value) {
    int32_t parsed = 0;
    if (!parseI32(text, &parsed) || parsed < 0) {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

// The name is the text before the first '=' and the value is everything after it, so
// "statusText=a=b" gives "a=b". A value fault given bare, such as "cmdDelay", is refused.
bool applyFault(const std::string& fault, Faults* faults) {
    const size_t equals = fault.find('=');
    const std::string name = fault.substr(0, equals);
    const bool hasValue = equals != std::string::npos;
    const std::string value = hasValue ? fault.substr(equals + 1) : std::string();
    if (!hasValue) {
        bool* flag = name == "noPortEvent"    ? &faults->noPortEvent
                     : name == "noInfoRecord" ? &faults->noInfoRecord
                     : name == "cmdNever"     ? &faults->cmdNever
                     : name == "ignoreStop"   ? &faults->ignoreStop
                     : name == "noStatus"     ? &faults->noStatus
                                              : nullptr;
        if (flag) {
            *flag = true;
        }
        return flag != nullptr;
    }
    if (name == "portDelay") {
        return parseMs(value, &faults->portDelayMs);
    }
    if (name == "cmdDelay") {
        return parseMs(value, &faults->cmdDelayMs);
    }
    if (name == "statusInterval") {
        uint32_t interval = 0;
        // Zero is refused, so the status beat always has a positive interval.
        if (!parseMs(value, &interval) || interval == 0) {
            return false;
        }
        faults->statusIntervalMs = interval;
        return true;
    }
    if (name == "statusCode") {
        return parseI32(value, &faults->statusCode);
    }
    // Any value is taken, even an empty one, but it can hold no ',' or ';' because the entry was
    // split on those.
    if (name == "statusText") {
        faults->hasStatusText = true;
        faults->statusText = value;
        return true;
    }
    if (name == "startError") {
        faults->hasStartError = true;
        return parseI32(value, &faults->startError);
    }
    if (name == "cmdResult") {
        faults->hasCmdResult = true;
        return parseI32(value, &faults->cmdResult);
    }
    if (name == "dieAt") {
        const DieAt step = value == "start"            ? DieAt::Start
                           : value == "afterCondition" ? DieAt::AfterCondition
                           : value == "afterPorts"     ? DieAt::AfterPorts
                           : value == "onCommand"      ? DieAt::OnCommand
                                                       : DieAt::Never;
        if (step == DieAt::Never) {
            return false;
        }
        faults->dieAt = step;
        return true;
    }
    return false;
}

// Returns an empty string for Never; describe calls it only for other steps.
const char* dieAtName(DieAt step) {
    switch (step) {
        case DieAt::Start:
            return "start";
        case DieAt::AfterCondition:
            return "afterCondition";
        case DieAt::AfterPorts:
            return "afterPorts";
        case DieAt::OnCommand:
            return "onCommand";
        case DieAt::Never:
            break;
    }
    return "";
}

}  // namespace

// Entries are separated by ';' and read "channel:fault,fault". "*" matches every channel, and
// entries for other channels are skipped without a problem. Later faults override earlier ones.
// For example, "*:cmdDelay=50;chan:cmdDelay=10" gives 10 for "chan".
Faults parseFaults(const std::string& faultsText, const std::string& channelText,
                   std::vector<std::string>* problems) {
    Faults faults;
    for (const std::string& entry : split(faultsText, ';')) {
        if (entry.empty()) {
            continue;
        }
        // A fault never holds ':', a channel text might.
        const size_t colon = entry.rfind(':');
        if (colon == std::string::npos) {
            if (problems) {
                problems->push_back(entry);
            }
            continue;
        }
        const std::string channel = entry.substr(0, colon);
        if (channel != "*" && channel != channelText) {
            continue;
        }
        for (const std::string& fault : split(entry.substr(colon + 1), ',')) {
            // Each fault is applied to a copy, so one that fails part-way (startError sets its
            // flag before parsing) leaves no trace.
            Faults changed = faults;
            if (!applyFault(fault, &changed)) {
                if (problems) {
                    problems->push_back(fault);
                }
                continue;
            }
            faults = changed;
        }
    }
    return faults;
}

// Joins the non-default faults with ',' in a fixed order. statusInterval appears only when it
// differs from a default-built Faults. The result is empty when no fault is set.
std::string Faults::describe() const {
    std::vector<std::string> parts;
    if (portDelayMs) {
        parts.push_back("portDelay=" + std::to_string(portDelayMs));
    }
    if (noPortEvent) {
        parts.emplace_back("noPortEvent");
    }
    if (hasStartError) {
        parts.push_back("startError=" + std::to_string(startError));
    }
    if (noInfoRecord) {
        parts.emplace_back("noInfoRecord");
    }
    if (cmdDelayMs) {
        parts.push_back("cmdDelay=" + std::to_string(cmdDelayMs));
    }
    if (cmdNever) {
        parts.emplace_back("cmdNever");
    }
    if (hasCmdResult) {
        parts.push_back("cmdResult=" + std::to_string(cmdResult));
    }
    if (ignoreStop) {
        parts.emplace_back("ignoreStop");
    }
    if (noStatus) {
        parts.emplace_back("noStatus");
    }
    if (statusIntervalMs != Faults().statusIntervalMs) {
        parts.push_back("statusInterval=" + std::to_string(statusIntervalMs));
    }
    if (statusCode != 0) {
        parts.push_back("statusCode=" + std::to_string(statusCode));
    }
    if (hasStatusText) {
        parts.push_back("statusText=" + statusText);
    }
    if (dieAt != DieAt::Never) {
        parts.push_back(std::string("dieAt=") + dieAtName(dieAt));
    }
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ",") + part;
    }
    return text;
}

}  // namespace corvane::accessor
