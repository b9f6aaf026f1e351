// Peers' object files this process has used without holding them, kept open by file name, so
// that using a peer's object again while it lives costs one lock test instead of an open, a
// stat and a close. Nothing here takes a life lock: a kept file keeps no object alive, and an
// entry whose object has ended is dropped the next time it is looked at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/ObjectDirectory.h"
#include "platform/linux/ObjectFile.h"
#include "platform/linux/UniqueFd.h"

namespace corvane::platform::linux_impl {

struct HeaderMapping;

// One peer's object file as opened and checked once: its kind, and for an event this process's
// mapping of its header, counted as one handle for as long as the file is kept.
struct PeerFile {
    PeerFile(UniqueFd file, std::string name, DirectoryRef in, ObjectKind objectKind,
             HeaderMapping* header, uint32_t size)
        : fd(std::move(file)),
          fileName(std::move(name)),
          directory(std::move(in)),
          kind(objectKind),
          mapping(header),
          dataSize(size) {}
    ~PeerFile();
    PeerFile(const PeerFile&) = delete;
    PeerFile& operator=(const PeerFile&) = delete;

    const UniqueFd fd;
    const std::string fileName;
    const DirectoryRef directory;  // the one it was opened in
    const ObjectKind kind;
    HeaderMapping* const mapping;
    const uint32_t dataSize;
};

// The kept file named `fileName` in `directory`, of `kind`, when some process still holds it;
// null otherwise (an ended one is dropped).
std::shared_ptr<PeerFile> findLivingPeerFile(const std::string& fileName, ObjectKind kind,
                                             const DirectoryRef& directory);

// Keeps `file` for later looks, in place of any kept under its name, unless that would hold
// more descriptors than this process can spare; then it lives only as long as its users.
void keepPeerFile(const std::shared_ptr<PeerFile>& file);

// Lets go of every kept file. Handles now open keep theirs until they close.
void forgetPeerFiles();

}  // namespace corvane::platform::linux_impl
