// Critical sections on Windows.
#include "platform/CriticalSection.h"

#include <windows.h>

namespace corvane::platform {
namespace {
// The assertion demands that a CRITICAL_SECTION fit in 48 bytes at 8-byte alignment, the room the
// raw storage is assumed to give.
CRITICAL_SECTION* sectionIn(unsigned char* storage) {
    static_assert(sizeof(CRITICAL_SECTION) <= 48 && alignof(CRITICAL_SECTION) <= 8);
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}
}  // namespace

CriticalSection::CriticalSection() {
    ::InitializeCriticalSection(sectionIn(m_storage));
}
CriticalSection::~CriticalSection() {
    ::DeleteCriticalSection(sectionIn(m_storage));
}
// Entering is recursive: the owning thread may enter again and must leave once for each enter.
void CriticalSection::enter() {
    ::EnterCriticalSection(sectionIn(m_storage));
}
void CriticalSection::leave() {
    ::LeaveCriticalSection(sectionIn(m_storage));
}

}  // namespace corvane::platform
