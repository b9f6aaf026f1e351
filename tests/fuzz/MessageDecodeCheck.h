// Decodes arbitrary bytes by the command table and checks that whatever decodes re-encodes to the
// very bytes it was read from; shared by the fuzz target and the corpus replay test.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/CommandTable.h"

namespace corvane::fuzzing {

// Only the key-frame flag is not kept byte for byte: any non-zero byte reads as true.
template <class Msg>
void normalizeExpected(std::vector<uint8_t>&) {}

template <>
inline void normalizeExpected<GlobalParamCmdMsg>(std::vector<uint8_t>& bytes) {
    bytes[12] = bytes[12] != 0 ? 1 : 0;
}

template <class Msg>
bool carriesTick() {
    return !std::is_same<Msg, ChannelQueryMsg>::value &&
           !std::is_same<Msg, AccessorAddrMsg>::value && !std::is_same<Msg, StatusReportMsg>::value;
}

inline void addFault(std::string& faults, const char* name, const char* what) {
    faults += name;
    faults += ": ";
    faults += what;
    faults += '\n';
}

// `msg` is fresh, of the layout's type.
template <class Msg>
void checkLayout(const char* name, Msg& msg, const uint8_t* data, int length, std::string& faults) {
    constexpr uint32_t kTickMarker = 0xA5A5A5A5;
    auto fault = [&](const char* what) { addFault(faults, name, what); };

    msg.tick = kTickMarker;
    const int consumed = msg.deserialize(data, length);
    if (consumed == -1) {
        return;
    }
    if (consumed < Msg::kFixedSize || consumed > length) {
        fault("consumed count outside the fixed part and the given length");
        return;
    }
    if (msg.size() != consumed) {
        fault("size() differs from the bytes consumed");
    }
    if (!carriesTick<Msg>() && msg.tick != kTickMarker) {
        fault("a layout without tick changed tick");
    }
    // One byte less must not decode: every layout needs its last byte.
    Msg shorter;
    if (shorter.deserialize(data, consumed - 1) != -1) {
        fault("a truncated message decoded");
    }

    std::vector<uint8_t> expected(data, data + consumed);
    normalizeExpected<Msg>(expected);
    std::vector<uint8_t> again(static_cast<size_t>(consumed) + 1, 0xCC);
    const int written = msg.serialize(again.data(), consumed);
    if (written != consumed) {
        fault("re-serialize did not write size() bytes");
        return;
    }
    if (again.back() != 0xCC) {
        fault("re-serialize wrote past size()");
    }
    again.pop_back();
    if (again != expected) {
        fault("re-serialized bytes differ from the decoded ones");
    }
}

// Decoding by the ID: the row of the ID, a message of its layout that carries the ID, and a
// refusal only where the row's layout refuses the bytes too.
inline void checkTableDecoding(const uint8_t* data, size_t size, int length, std::string& faults) {
    const CommandRow* expected = size >= 4 ? findCommand(getU32Le(data)) : nullptr;
    const bool decoded = decodeCommand(data, size, [&](const CommandRow& row, auto& message) {
        using Msg = std::decay_t<decltype(message)>;
        if (&row != expected) {
            addFault(faults, row.name, "decodeCommand handed another row than the ID's");
        }
        if (kLayoutOf<Msg> != row.layout) {
            addFault(faults, row.name, "decodeCommand handed a message of another layout");
        }
        if (message.cmdID != row.id) {
            addFault(faults, row.name, "the decoded message carries another ID");
        }
        Msg typed;
        if (!decodeCommandAs(data, size, &typed) || typed.cmdID != row.id) {
            addFault(faults, row.name, "decodeCommandAs refused what decodeCommand read");
        }
    });
    if (!decoded && expected != nullptr) {
        const bool layoutReads = withMessageOf(expected->layout, [&](auto& message) {
            return message.deserialize(data, length) >= 0;
        });
        if (layoutReads) {
            addFault(faults, expected->name, "decodeCommand refused what the layout reads");
        }
    }
}

// Returns an empty text when every check holds, otherwise one line per failed check.
inline std::string checkMessageDecoding(const uint8_t* data, size_t size) {
    const int length = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    // A non-null pointer even for empty input: null is a separate refusal.
    static const uint8_t kEmpty[1] = {0};
    if (data == nullptr) {
        data = kEmpty;
    }
    std::string faults;
    // Every layout of the table reads the bytes whatever their ID, so no input is wasted on
    // finding an ID first; a layout shared by rows is checked once.
    for (size_t index = 0; index < std::size(kCommands); ++index) {
        const CommandRow& row = kCommands[index];
        bool checked = false;
        for (size_t earlier = 0; earlier < index; ++earlier) {
            checked = checked || kCommands[earlier].layout == row.layout;
        }
        if (!checked) {
            withMessageOf(row.layout, [&](auto& message) {
                checkLayout(row.name, message, data, length, faults);
            });
        }
    }
    checkTableDecoding(data, size, length, faults);
    return faults;
}

}  // namespace corvane::fuzzing
