// Critical sections as pthread mutexes.
#include "platform/CriticalSection.h"

#include <pthread.h>

namespace corvane::platform {
namespace {
// Views the class's raw byte storage as the mutex constructed inside it.
pthread_mutex_t* mutexIn(unsigned char* storage) {
    // The build stops if this platform's pthread_mutex_t is larger than 48 bytes or needs
    // alignment beyond 8.
    static_assert(sizeof(pthread_mutex_t) <= 48 && alignof(pthread_mutex_t) <= 8);
    return reinterpret_cast<pthread_mutex_t*>(storage);
}
}  // namespace

CriticalSection::CriticalSection() {
    // Null attributes give a default mutex, which does not count recursive locks.
    pthread_mutex_init(mutexIn(m_storage), nullptr);
}
CriticalSection::~CriticalSection() {
    pthread_mutex_destroy(mutexIn(m_storage));
}
void CriticalSection::enter() {
    pthread_mutex_lock(mutexIn(m_storage));
}
void CriticalSection::leave() {
    pthread_mutex_unlock(mutexIn(m_storage));
}

}  // namespace corvane::platform
