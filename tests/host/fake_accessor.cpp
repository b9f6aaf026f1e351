// host_fake_accessor: a process for the host's accessor search to find or pass over. With
// HOST_TEST_SPAWN set to a text it first launches itself once more with that text as its whole
// command line, so that the copy runs under another parent. Every copy ends by itself after a
// minute at the latest, so none outlives a failed test for long.
#include <chrono>
#include <string>
#include <thread>

#include "platform/Environment.h"
#include "platform/Handle.h"
#include "platform/Paths.h"
#include "platform/Process.h"

int main() {
    using namespace corvane::platform;
    std::string text;
    UniqueHandle copy;
    if (environmentVariable("HOST_TEST_SPAWN", &text) && !text.empty()) {
        setEnvironmentVariable("HOST_TEST_SPAWN", "");  // the copy spawns nothing
        const std::string self =
            executableDirectory() + pathSeparator() + executableFileName("host_fake_accessor");
        uint32_t error = 0;
        copy.reset(launchProcess(self.c_str(), text.c_str(), &error));
        if (!copy) {
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
