// Hands arbitrary bytes to the controller's receive-side dispatch with a few channels registered,
// and checks stored status reports against an independent decode; shared by the fuzz target and
// the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/ChannelManager.h"
#include "udp/StatusReportMsg.h"
#include "udp/UdpCommCtrl.h"

namespace corvane::fuzzing {

// Channels the seed corpus names; answers to queries about them fail at the unbound socket.
inline void registerDispatchChannels() {
    const ChannelId channels[] = {ChannelId("ABCD", 12), ChannelId("STAT", 3),
                                  ChannelId("QRY0", -1)};
    ChannelManager* manager = ChannelManager::getInstance();
    uint16_t port = 4000;
    for (const ChannelId& id : channels) {
        ChannelInfo& info = manager->m_channelMap.try_emplace(id, id).first->second;
        info.m_remotePort = port++;
    }
}

inline std::string checkStoredReport(const uint8_t* data, int count) {
    StatusReportMsg report;
    if (count < 4 || std::memcmp(data, "\x70\0\0\0", 4) != 0 ||
        report.deserialize(data, count) < 0) {
        return "";
    }
    ChannelManager* manager = ChannelManager::getInstance();
    auto found = manager->m_channelMap.find(report.channelId);
    if (found == manager->m_channelMap.end()) {
        return "";
    }
    const ChannelInfo& channel = found->second;
    const size_t kept =
        report.statusText.size() < kStatusTextLength ? report.statusText.size() : kStatusTextLength;
    if (channel.m_statusCode != report.statusCode) {
        return "stored status code differs from the report";
    }
    if (std::memcmp(channel.m_statusText, report.statusText.data(), kept) != 0) {
        return "stored status text differs from the report";
    }
    for (size_t i = kept; i <= kStatusTextLength; ++i) {
        if (channel.m_statusText[i] != 0) {
            return "stored status text not zero-filled behind the text";
        }
    }
    return "";
}

// Empty when the checks hold, otherwise what went wrong. Inputs longer than the receive buffer
// cannot arrive and are skipped.
inline std::string checkDispatch(UdpCommCtrl& controller, const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(kCmdRecvBufferSize)) {
        return "";
    }
    static const uint8_t kEmpty[1] = {0};
    if (data == nullptr) {
        data = kEmpty;
    }
    const int count = static_cast<int>(size);
    const uint16_t sourcePort = 9;
    controller.dealRecvedCmd(data, count, "127.0.0.1", &sourcePort);
    return checkStoredReport(data, count);
}

}  // namespace corvane::fuzzing
