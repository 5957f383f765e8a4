// Handing freed heap space back to the system.
#pragma once

namespace kavori {

// Returns the allocator's free space to the system where the allocator keeps it otherwise (glibc's
// heaps, the C runtime's heap on Windows), so that a large release lowers the resident size.
void return_free_memory_to_system();

}  // namespace kavori
