// LiveAccessorMonitorCtrl: the wake-up of the monitor thread.
#include "supervise/LiveAccessorMonitorCtrl.h"

namespace corvane {

LiveAccessorMonitorCtrl::LiveAccessorMonitorCtrl() : m_wakeEvent(false, false) {}

void LiveAccessorMonitorCtrl::wake() {
    m_wakeEvent.set();
}

}  // namespace corvane
