#include "Threads.h"

// Only the native figures need these; they are not measured on Windows.
uint64_t benchThreadId() {
    return 0;
}
uint64_t receivingThread(uint64_t) {
    return 0;
}
int receivingDescriptor(uint64_t) {
    return -1;
}
bool growReceiveBuffer(int, int) {
    return false;
}
uint64_t pollingThread(size_t) {
    return 0;
}
double threadCpuMs(uint64_t) {
    return -1;
}
double processStartMs(uint32_t) {
    return -1;
}
double sinceBootMs() {
    return -1;
}
ThreadHold::ThreadHold() = default;
ThreadHold::~ThreadHold() = default;
bool ThreadHold::hold(uint64_t) {
    return false;
}
void ThreadHold::release() {}
