// Binding the Corvane exports by their plain names, the way a real host does.
#include "CorvaneApi.h"

#include "platform/Paths.h"

namespace host {
namespace {

// Looks up one export by its undecorated name and stores it in the matching member. When the
// export is missing, it writes "export missing: <name>" into error and returns false.
template <class Function>
bool bind(const corvane::platform::DynamicLibrary& library, const char* name, Function* slot,
          std::string* error) {
    *slot = reinterpret_cast<Function>(library.symbol(name));
    if (*slot == nullptr) {
        *error = std::string("export missing: ") + name;
        return false;
    }
    return true;
}

}  // namespace

bool CorvaneApi::load(std::string* error) {
    // Beside the host as in the build folder and a Windows installation, else in the installed
    // library folder next to bin/ (a Linux installation).
    const std::string here = corvane::platform::executableDirectory();
    if (here.empty()) {
        *error = "cannot tell the host's own folder";
        return false;
    }
    const std::string sep(1, corvane::platform::pathSeparator());
    // The first candidate sits beside the host; the second sits in ../lib relative to it, e.g.
    // bin/../lib. libraryPathIn decides the file's full name.
    const std::string candidates[] = {
        corvane::platform::libraryPathIn(here, "Corvane"),
        corvane::platform::libraryPathIn(here + sep + ".." + sep + "lib", "Corvane"),
    };
    // Collects the paths that failed, joined with ", ", for the error message.
    std::string tried;
    for (const std::string& path : candidates) {
        // The first candidate that loads wins, and later ones are not tried.
        if (m_library.load(path)) {
            break;
        }
        tried += (tried.empty() ? "" : ", ") + path;
    }
    if (!m_library.isLoaded()) {
        *error = "cannot load " + tried;
        return false;
    }
    // The && chain stops at the first missing export: the members after it stay null and error
    // names that export. A false result therefore means the table must not be used.
    return bind(m_library, "getErrorCodeExplain", &getErrorCodeExplain, error) &&
           bind(m_library, "InitCorvane", &InitCorvane, error) &&
           bind(m_library, "SetCorvaneParam", &SetCorvaneParam, error) &&
           bind(m_library, "SetTSRECParam", &SetTSRECParam, error) &&
           bind(m_library, "NotifyUpdataTopology", &NotifyUpdataTopology, error) &&
           bind(m_library, "StartCorvane", &StartCorvane, error) &&
           bind(m_library, "StopCorvane", &StopCorvane, error) &&
           bind(m_library, "AddChannel", &AddChannel, error) &&
           bind(m_library, "RemoveChannel", &RemoveChannel, error) &&
           bind(m_library, "StartChannel", &StartChannel, error) &&
           bind(m_library, "StopChannel", &StopChannel, error) &&
           bind(m_library, "GetChannelStatus", &GetChannelStatus, error) &&
           bind(m_library, "SetChannelLiveParam", &SetChannelLiveParam, error) &&
           bind(m_library, "SetChannelRecord", &SetChannelRecord, error) &&
           bind(m_library, "CancelChannelRecord", &CancelChannelRecord, error) &&
           bind(m_library, "SetRecordParameter", &SetRecordParameter, error);
}

}  // namespace host
