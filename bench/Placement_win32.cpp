#include "Placement.h"

// The figures placed are native ones only.
int usableCpus() {
    return 0;
}
Placement::Placement(int, int) {}
Placement::~Placement() = default;
