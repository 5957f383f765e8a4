/*
 * Asks the C library allocator to hand unused heap memory back to the operating system.
 */
#include <malloc.h>

#include "kavori/common/free_memory.hpp"

namespace kavori {

void return_free_memory_to_system() {
  ::malloc_trim(0);
}

}  // namespace kavori
