// Hooks that let the tests provoke failures the real world seldom shows.
#pragma once

namespace wirecask::testhooks {

// While above 0, each attempt to make a result object fails as if memory
// had run out, and the counter goes down by one.
extern int FailResultAllocations;

}  // namespace wirecask::testhooks
