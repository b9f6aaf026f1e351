// Process-private mutual exclusion: a critical section on Windows, a pthread mutex elsewhere.
#pragma once

namespace corvane::platform {

class CriticalSection {
  public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter();
    void leave();

  private:
    // Large enough for CRITICAL_SECTION and pthread_mutex_t; checked where they are known.
    alignas(8) unsigned char m_storage[48];
};

}  // namespace corvane::platform
