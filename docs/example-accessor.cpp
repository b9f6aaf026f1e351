// The smallest complete accessor on Corvane's accessor kit (C++17). The master starts it as
// Veltrisk (Veltrisk.exe) from the host's current folder, with the channel text as its command
// line; it keeps what the master sends, reports it once a second and exits when asked.
#include <corvane/Accessor.hpp>

#include <algorithm>
#include <string>

using namespace corvane::acc;

int main(int argc, char** argv) {
    Accessor accessor = Accessor::fromCommandLine(argc, argv);
    const Start started = accessor.start();  // publishes its ports, or its start error
    if (started == Start::AnotherServes || started == Start::Unusable) {
        return 1;  // another accessor serves the channel, or no object could be made
    }
    Block settings = accessor.block();  // a failed start runs on, until the master ends it
    std::string recordParameter;
    int topologyChanges = 0;

    Handlers on;
    on.setChannelRecord = [&](const RecordSettings& record) {
        settings.record = true;
        settings.NasID = record.NasID;
        settings.storagePath = std::string(record.storagePath);
        settings.recordBlock = std::string(record.recordBlock);
        return 0;
    };
    on.cancelChannelRecord = [&] {
        settings.record = false;
        return 0;
    };
    on.setTSRECParam = [&](std::string_view address) {
        settings.TRPAddr = address;
        return 0;
    };
    on.setRecordParameter = [&](std::string_view block) {
        recordParameter = block;
        return 0;
    };
    on.setCorvaneParam = [&](const GlobalSettings& global) {
        settings.regionalID = global.regionalID;
        settings.isParseKeyFrame = global.isParseKeyFrame;
        settings.maxBandPower = global.maxBandPower;
        settings.waitTimeForDisorder = global.waitTimeForDisorder;
        for (std::string_view url : global.urls) {  // the master's block holds each URL once
            if (std::find(settings.urls.begin(), settings.urls.end(), url) == settings.urls.end()) {
                settings.urls.emplace_back(url);
            }
        }
        return 0;
    };
    on.setChannelLiveParam = [&](int32_t maxConnNum) {
        settings.maxConnNum = maxConnNum;
        return 0;
    };
    on.notifyTopology = [&] {
        ++topologyChanges;
        return 0;
    };
    on.syncChannelParam = [&](const Block& block) {
        settings = block;  // the whole block again; 106 and 109 stay as they were
        return 0;
    };
    on.status = [&] {
        const std::string text = "示例接入器，最大连接数:" + std::to_string(settings.maxConnNum) +
                                 (settings.record ? "，录制中" : "，未录制");
        return StatusReport{0, gbkFromUtf8(text).value_or("example accessor")};
    };
    on.statusPeriod = std::chrono::seconds(1);
    // Until the master's StopChannel_ID for this channel (0), or a socket failure.
    return accessor.run(on).ok() ? 0 : 1;
}
