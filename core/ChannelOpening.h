// The opening every per-channel operation shares: the manager lock, the started check, the
// registry lock taken shared and the channel's record, then, where the operation needs them, the
// controller and the monitor.
#pragma once

#include "core/ChannelManager.h"
#include "log/LogSink.h"

namespace corvane {

// An operation's own refusal texts, each logged as an error with the channel's code and number
// as arguments ("%.4s", "%d"). A null text refuses without a line.
struct OpeningTexts {
    const char* notStarted = nullptr;
    const char* notFound = nullptr;
};

class ChannelManager::Opening {
  public:
    enum Module { AnyModule, StartedModule };

    // Takes the locks and finds the record; refusal() tells whether the operation may go on.
    // The locks are held until the opening goes.
    Opening(ChannelManager& manager, const ChannelId& id, Module module, const OpeningTexts& texts)
        : m_managerGuard(&manager.m_managerLock),
          m_manager(manager),
          m_id(id),
          m_registry(manager.m_registry) {
        if (module == StartedModule && !manager.m_bStarted) {
            refuse(ERR_NOT_STARTED, texts.notStarted);
            return;
        }
        m_channel = m_registry.find(id);
        if (!m_channel) {
            refuse(ERR_NO_CHANNEL, texts.notFound);
        }
    }
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

    // ERR_OK once the record is found; the result to return otherwise.
    int refusal() const { return m_refusal; }
    ChannelInfo& channel() const { return *m_channel; }

    // ERR_OK with the controller and the monitor present, ERR_FAILED (and `text`) without.
    int refuseWithoutWorkers(const char* text) {
        m_udp = m_manager.m_pUdpCommCtrl.get();
        if (m_udp && m_manager.m_pMonitorCtrl) {
            return ERR_OK;
        }
        refuse(ERR_FAILED, text);
        return m_refusal;
    }
    // The controller; only after refuseWithoutWorkers gave ERR_OK.
    UdpCommCtrl& udp() const { return *m_udp; }

  private:
    void refuse(int result, const char* text) {
        m_refusal = result;
        if (text) {
            logError(text, m_id.code, m_id.number);
        }
    }

    ScopedLock m_managerGuard;
    ChannelManager& m_manager;
    const ChannelId& m_id;
    SharedRegistry m_registry;
    ChannelInfo* m_channel = nullptr;
    UdpCommCtrl* m_udp = nullptr;
    int m_refusal = ERR_OK;
};

// A null identifier is refused before any lock, with the operation's own line.
inline bool refuseNullChannel(const ChannelId* id, const char* text) {
    if (id != nullptr) {
        return false;
    }
    logError("%s", text);
    return true;
}

}  // namespace corvane
