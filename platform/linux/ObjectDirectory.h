// The machine-wide object directory, opened once per process and shared by its handles.
#pragma once

#include <memory>

#include "platform/linux/UniqueFd.h"

namespace corvane::platform::linux_impl {

// A descriptor of the directory, kept open by whoever holds the reference: a handle closes and
// removes its file through the directory it was opened in.
using DirectoryRef = std::shared_ptr<const UniqueFd>;

// Opens the directory without keeping it; with `create` makes it first when missing.
UniqueFd openDirectory(bool create);

// The directory to look names up in: the one this process's handles share, opened when none
// holds it.
// Creating also checks that the path still names it (else opens it anew as above, making it
// when missing) and repairs its mode. Null with errno on failure.
DirectoryRef objectDirectory(bool create);

// After a name was not found in `used`: the directory now at the path when it is another one
// (someone removed or replaced the directory since it was opened), else null.
DirectoryRef replacedDirectory(const DirectoryRef& used);

}  // namespace corvane::platform::linux_impl
