// Security attributes granting Everyone full access to the named objects we create.
#include "platform/KvSecurityAttributes.h"

#include <windows.h>

#include <new>

namespace corvane::platform {

namespace {

struct Parts {
    PACL list;  // from the process heap; null when building failed
    SECURITY_ATTRIBUTES attributes;
    SECURITY_DESCRIPTOR descriptor;  // absolute form
};

// An 8-byte list header and a 12-byte entry whose last 4 bytes are the start of the SID.
constexpr DWORD kListOverhead = 16;

// Builds the access list of the descriptor; null on failure, with nothing left allocated.
PACL buildEveryoneList(SECURITY_DESCRIPTOR* descriptor) {
    if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)) {
        return nullptr;
    }
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
        return nullptr;
    }
    const DWORD listSize = GetLengthSid(everyone) + kListOverhead;
    auto list = static_cast<PACL>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, listSize));
    const bool built = list && InitializeAcl(list, listSize, ACL_REVISION) &&
                       AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, everyone) &&
                       SetSecurityDescriptorDacl(descriptor, TRUE, list, FALSE);
    FreeSid(everyone);
    if (!built) {
        if (list) {
            HeapFree(GetProcessHeap(), 0, list);
        }
        return nullptr;
    }
    return list;
}

}  // namespace

KvSecurityAttributes::KvSecurityAttributes() {
    static_assert(sizeof(Parts) <= sizeof m_storage, "room for the Windows records");
    static_assert(alignof(Parts) <= alignof(void*), "storage alignment");
    auto* parts = new (m_storage) Parts{};
    parts->attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    parts->attributes.lpSecurityDescriptor = &parts->descriptor;
    parts->attributes.bInheritHandle = FALSE;
    parts->list = buildEveryoneList(&parts->descriptor);
}

KvSecurityAttributes::~KvSecurityAttributes() {
    auto* parts = std::launder(reinterpret_cast<Parts*>(m_storage));
    if (parts->list) {
        HeapFree(GetProcessHeap(), 0, parts->list);
    }
    parts->~Parts();
}

const void* KvSecurityAttributes::get() const {
    auto* parts = std::launder(reinterpret_cast<const Parts*>(m_storage));
    return parts->list ? &parts->attributes : nullptr;
}

}  // namespace corvane::platform
