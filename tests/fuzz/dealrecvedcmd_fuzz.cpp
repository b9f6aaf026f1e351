// Fuzz target: arbitrary datagrams through the controller's receive-side dispatch.
#include <cstdio>
#include <cstdlib>

#include "Log.h"
#include "tests/fuzz/DispatchCheck.h"

namespace {

// Never bound: the target exercises the dispatch, not the network.
corvane::UdpCommCtrl* controller = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Log::open(false, nullptr, false);
    corvane::fuzzing::registerDispatchChannels();
    static corvane::UdpCommCtrl unbound;
    std::memcpy(unbound.m_IP, "127.0.0.1", sizeof "127.0.0.1");
    controller = &unbound;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(corvane::kCmdRecvBufferSize)) {
        return -1;  // cannot arrive: keep it out of the corpus
    }
    const std::string fault = corvane::fuzzing::checkDispatch(*controller, data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "dealRecvedCmd: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
