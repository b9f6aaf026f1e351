// The texts that explain the master's result codes.
#pragma once

#include <cstddef>

namespace corvane {

// Codes of this value and below belong to the recording module.
constexpr int kRecorderCodeLimit = -1000;

// The GBK text for 0 and -76 to -100, the default text for every other code.
const char* resultCodeText(int code);

// Copies the code's text into buffer the way strncpy does with bufferLen - 1 bytes (cut by bytes,
// NUL-padded), then puts a NUL at index bufferLen - 1. Does nothing for a null buffer or a
// bufferLen below 1.
void copyResultCodeText(int code, char* buffer, int bufferLen);

}  // namespace corvane
