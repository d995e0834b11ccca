// What the object model needs of the object collector. The collector itself
// decides when a node is made, whether an object may be deleted now and when
// a block of memory is given back.
#pragma once

#include <cstdint>

namespace Processor {
class RefObject;
}

namespace Processor::GC {

struct Node;

// The collector node of an object, created on first use under the node
// mutex; null for a null object.
Node* NodeOf(const RefObject* object);
// flag 0: may the object be deleted now? flag 1: its destructor has run.
bool CheckDestroy(Node* node, int flag);
// Memory of collectible objects goes back through these; without a running
// collector it is freed at once.
void FreeObject(void* block) noexcept;
void FreeMember(void* block) noexcept;

}  // namespace Processor::GC
