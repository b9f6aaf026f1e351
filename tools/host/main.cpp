// The sample host service: loads Corvane at run time and drives it through its exports.
#include <cstdio>
#include <cstring>
#include <string>

#include "CorvaneApi.h"
#include "platform/TextEncoding.h"

namespace {

std::string explain(const host::CorvaneApi& api, int code) {
    char text[128];
    api.getErrorCodeExplain(code, text, sizeof text);
    return corvane::platform::gbkToConsole(text, std::strlen(text));
}

ApiChannelId channel(const char (&code)[5], int number) {
    ApiChannelId id{};
    std::memcpy(id.code, code, 4);
    id.number = number;
    return id;
}

void showResultCodes(const host::CorvaneApi& api) {
    std::printf("== result codes\n");
    for (int code = 0; code >= -100; --code) {
        if (code == 0 || code <= -76) {
            std::printf("%5d  %s\n", code, explain(api, code).c_str());
        }
    }
    for (int code : {5, -75, -101, -1000}) {
        std::printf("%5d  %s\n", code, explain(api, code).c_str());
    }
}

void addChannels(const host::CorvaneApi& api) {
    std::printf("== adding channels\n");
    const ApiChannelId channels[] = {channel("CCTV", 1), channel("CCTV", 256), channel("HNTV", 7),
                                     channel("CCTV", 1)};
    for (const ApiChannelId& id : channels) {
        const int result = api.AddChannel(&id, 1);
        std::printf("AddChannel(%.4s%d) -> %d  %s\n", id.code, id.number, result,
                    explain(api, result).c_str());
    }
}

}  // namespace

int main() {
    host::CorvaneApi api;
    std::string error;
    if (!api.load(&error)) {
        std::fprintf(stderr, "corvane_host: %s\n", error.c_str());
        return 1;
    }
    showResultCodes(api);
    addChannels(api);
    return 0;
}
