// The Corvane exports as a host binds them: looked up by name in the library loaded at run time.
#pragma once

#include <string>

#include "corvane/Corvane.h"
#include "platform/DynamicLibrary.h"

namespace host {

struct CorvaneApi {
    decltype(&::getErrorCodeExplain) getErrorCodeExplain = nullptr;
    decltype(&::InitCorvane) InitCorvane = nullptr;
    decltype(&::SetCorvaneParam) SetCorvaneParam = nullptr;
    decltype(&::SetTSRECParam) SetTSRECParam = nullptr;
    decltype(&::NotifyUpdataTopology) NotifyUpdataTopology = nullptr;
    decltype(&::StartCorvane) StartCorvane = nullptr;
    decltype(&::StopCorvane) StopCorvane = nullptr;
    decltype(&::AddChannel) AddChannel = nullptr;
    decltype(&::StartChannel) StartChannel = nullptr;
    decltype(&::StopChannel) StopChannel = nullptr;
    decltype(&::RemoveChannel) RemoveChannel = nullptr;
    decltype(&::GetChannelStatus) GetChannelStatus = nullptr;
    decltype(&::SetChannelLiveParam) SetChannelLiveParam = nullptr;
    decltype(&::SetChannelRecord) SetChannelRecord = nullptr;
    decltype(&::CancelChannelRecord) CancelChannelRecord = nullptr;
    decltype(&::SetRecordParameter) SetRecordParameter = nullptr;

    // Loads the library beside the executable or in ../lib; false, with the reason, when it
    // cannot be used.
    bool load(std::string* error);

  private:
    corvane::platform::DynamicLibrary m_library;
};

}  // namespace host
