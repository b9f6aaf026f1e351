// Test helper: the module's side of the receive thread, with channels of its own; it keeps every
// call the thread makes so a test can see what came through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/ChannelId.h"
#include "udp/ReceiveHandler.h"

namespace corvane::testing {

struct StatusReportCall {
    ChannelId channel;
    int32_t statusCode = 0;
    std::string text;     // every byte the handler was given
    bool stored = false;  // false: the channel was not registered
};

// The receive thread calls it while the test reads it.
class FakeReceiveHandler final : public ReceiveHandler {
  public:
    void addChannel(const ChannelId& id, uint16_t remotePort) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_remotePorts[id] = remotePort;
    }

    bool findAccessorPort(const ChannelId& id, uint16_t* remotePort) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_queries.push_back(id);
        const auto found = m_remotePorts.find(id);
        if (found == m_remotePorts.end()) {
            return false;
        }
        *remotePort = found->second;
        return true;
    }

    void takeFailureReport(const ChannelId& id) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_failureReports.push_back(id);
    }

    bool storeStatusReport(const ChannelId& id, int32_t statusCode, const char* text,
                           size_t length) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        const bool registered = m_remotePorts.count(id) != 0;
        m_statusReports.push_back({id, statusCode, std::string(text, length), registered});
        return registered;
    }

    size_t registeredChannelCount() override {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_remotePorts.size();
    }

    std::vector<ChannelId> queries() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_queries;
    }
    std::vector<ChannelId> failureReports() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_failureReports;
    }
    std::vector<StatusReportCall> statusReports() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_statusReports;
    }

    // Forgets the calls, keeps the channels.
    void clearCalls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_queries.clear();
        m_failureReports.clear();
        m_statusReports.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::map<ChannelId, uint16_t> m_remotePorts;
    std::vector<ChannelId> m_queries;
    std::vector<ChannelId> m_failureReports;
    std::vector<StatusReportCall> m_statusReports;
};

}  // namespace corvane::testing
