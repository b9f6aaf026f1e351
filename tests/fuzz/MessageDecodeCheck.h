// Decodes arbitrary bytes as every message layout and checks that whatever decodes re-encodes to
// the very bytes it was read from; shared by the fuzz target and the corpus replay test.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "udp/CmdMessages.h"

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

template <class Msg>
void checkLayout(const char* name, const uint8_t* data, int length, std::string& faults) {
    constexpr uint32_t kTickMarker = 0xA5A5A5A5;
    auto fault = [&](const char* what) {
        faults += name;
        faults += ": ";
        faults += what;
        faults += '\n';
    };

    Msg msg;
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

// Returns an empty text when every check holds, otherwise one line per failed check.
inline std::string checkMessageDecoding(const uint8_t* data, size_t size) {
    const int length = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    // A non-null pointer even for empty input: null is a separate refusal.
    static const uint8_t kEmpty[1] = {0};
    if (data == nullptr) {
        data = kEmpty;
    }
    std::string faults;
    checkLayout<PlainCmdMsg>("PlainCmdMsg", data, length, faults);
    checkLayout<ChannelCmdMsg>("ChannelCmdMsg", data, length, faults);
    checkLayout<TextCmdMsg>("TextCmdMsg", data, length, faults);
    checkLayout<RecordCmdMsg>("RecordCmdMsg", data, length, faults);
    checkLayout<BlobCmdMsg>("BlobCmdMsg", data, length, faults);
    checkLayout<LiveParamCmdMsg>("LiveParamCmdMsg", data, length, faults);
    checkLayout<GlobalParamCmdMsg>("GlobalParamCmdMsg", data, length, faults);
    checkLayout<ChannelQueryMsg>("ChannelQueryMsg", data, length, faults);
    checkLayout<AccessorAddrMsg>("AccessorAddrMsg", data, length, faults);
    checkLayout<StatusReportMsg>("StatusReportMsg", data, length, faults);
    return faults;
}

}  // namespace corvane::fuzzing
