/*
 * Returns freed heap pages to the system through glibc's malloc_trim, either at once or when a
 * scope ends.
 */
#include "support/memory.h"

#include <malloc.h>

namespace quillmar::support {

void give_back_freed_memory() {
  ::malloc_trim(0);
}

GiveBackOnExit::~GiveBackOnExit() {
  if (armed_)
    give_back_freed_memory();
}

}  // namespace quillmar::support
