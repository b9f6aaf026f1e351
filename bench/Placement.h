// Where two processes that talk to each other run. A round trip between them takes much longer
// when each wakes on a core of its own than when both share one, and the system picks either by
// chance, once, and keeps it: a figure and its floor compare only when both were placed alike.
// Linux only: elsewhere nothing is placed.
#pragma once

#include <vector>

// How many CPUs this process may use; 0 where it cannot be told.
int usableCpus();

// While it lives, keeps the calling thread on this process's `threadCpu`-th usable CPU (from 0)
// and every thread of every process this one started on its `childrenCpu`-th. Afterwards all of
// them may run on every CPU this process could use before.
class Placement {
  public:
    Placement(int threadCpu, int childrenCpu);
    ~Placement();
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    // False unless this thread and at least one started process were placed.
    bool placed() const { return m_placed; }

  private:
    std::vector<int> m_threads;  // the started processes' threads that were placed
    bool m_placed = false;
    bool m_threadPlaced = false;
};
