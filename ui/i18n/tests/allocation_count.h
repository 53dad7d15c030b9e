// The test program's allocation counter: `translate_allocation_test.cpp`
// replaces the global allocation functions of the whole program with
// counting ones (the aligned forms stay the runtime's).
#pragma once

namespace qo::ui::test {

void start_counting_allocations();
// The allocations made since the start, by any thread.
long stop_counting_allocations();

template <class Body>
long allocations_during(Body&& body) {
  start_counting_allocations();
  body();
  return stop_counting_allocations();
}

}  // namespace qo::ui::test
