/* Controls of the accessor kit for tests only: the kit's own tests and Veltrisk's faults use
   them to make an accessor misbehave on purpose. Not installed; no accessor needs them. */
#ifndef CORVANE_ACCESSOR_TESTING_H
#define CORVANE_ACCESSOR_TESTING_H

#include "corvane/Accessor.h"

/* CorvaneAcc_acknowledge flag: writes the result but leaves the event alone, so that a master's
   wait for an answer that never comes can be tested. */
#define CORVANE_ACC_ACK_NO_EVENT 1u

#endif
