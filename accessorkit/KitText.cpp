// The accessor kit's text helpers: the command line the master gave, and GBK from UTF-8.
#include <cstring>
#include <new>
#include <string>

#include "corvane/Accessor.h"
#include "platform/Environment.h"
#include "platform/TextCodec.h"

using namespace corvane;

extern "C" {

// Turns the process's raw command line into the channel text and hands it to CorvaneAcc_open,
// which leaves *out null and returns ERR_BAD_PARAM when that text is empty.
int CorvaneAcc_openCommandLine(int argc, char** argv, CorvaneAccessor** out) {
    if (out == nullptr) {
        return ERR_BAD_PARAM;
    }
    *out = nullptr;
    // Only bad_alloc is caught here; CorvaneAcc_open runs its own work inside guarded.
    try {
        const std::string text = platform::rawCommandLine(argc, argv);
        return CorvaneAcc_open(text.c_str(), out);
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

int CorvaneAcc_gbkFromUtf8(const char* utf8, size_t length, char* out, size_t capacity,
                           size_t* written) {
    if ((utf8 == nullptr && length != 0) || (out == nullptr && capacity != 0) ||
        written == nullptr) {
        return ERR_BAD_PARAM;
    }
    *written = 0;
    try {
        std::string gbk;
        if (!platform::gbkFromUtf8(utf8, length, &gbk)) {
            return ERR_DESERIALIZE;
        }
        *written = gbk.size();
        // On overflow *written still holds the needed size, so a caller can retry with a buffer
        // that large; nothing is copied.
        if (gbk.size() > capacity) {
            return ERR_SERIALIZE;
        }
        // An empty result skips the copy, since out may be null when capacity is 0.
        if (!gbk.empty()) {
            std::memcpy(out, gbk.data(), gbk.size());
        }
        return ERR_OK;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

}  // extern "C"
