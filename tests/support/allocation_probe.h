#pragma once

#include <cstddef>

namespace tarnbell::testing {

// Records the largest single allocation that the current thread asks of operator new while the
// probe lives. Linking it in replaces the global operator new and delete of the test program
// with ones that note sizes and hand the work to malloc and free.
class AllocationProbe {
  public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    std::size_t largest() const { return largest_; }

  private:
    std::size_t largest_ = 0;
    std::size_t* outer_ = nullptr;
};

}  // namespace tarnbell::testing
