// Fuzz target: arbitrary datagrams through the controller's receive-side dispatch.
#include <cstdio>
#include <cstdlib>

#include "Log.h"
#include "tests/fuzz/DispatchCheck.h"

namespace {

corvane::testing::FakeReceiveHandler* handler = nullptr;
// Never bound: the target exercises the dispatch, not the network.
corvane::UdpCommCtrl* controller = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Log::open(false, nullptr, false);
    static corvane::testing::FakeReceiveHandler fake;
    corvane::fuzzing::registerDispatchChannels(fake);
    static corvane::UdpCommCtrl unbound(fake);
    std::memcpy(unbound.m_IP, "127.0.0.1", sizeof "127.0.0.1");
    handler = &fake;
    controller = &unbound;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(corvane::kCmdRecvBufferSize)) {
        return -1;  // cannot arrive: keep it out of the corpus
    }
    const std::string fault = corvane::fuzzing::checkDispatch(*controller, *handler, data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "dealRecvedCmd: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
