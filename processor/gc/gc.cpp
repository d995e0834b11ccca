// Without a collector: no nodes, every object may go at once, memory is
// freed at once.
#include "processor/gc/gc.h"

#include <new>

namespace Processor::GC {

Node* NodeOf(const RefObject*) { return nullptr; }
bool CheckDestroy(Node*, int) { return true; }
void FreeObject(void* block) noexcept { ::operator delete(block); }
void FreeMember(void* block) noexcept { ::operator delete(block); }

}  // namespace Processor::GC
