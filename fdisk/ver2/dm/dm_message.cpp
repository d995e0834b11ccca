/*
 * Locks each weak reference for the length of its call and skips expired ones.
 */
#include "fdisk/ver2/dm/dm_message.h"

namespace Fdisk::DM {

void Deliver(const ObserverList& observers, Message& message) {
    for (const WeakPtr<Observer>& weak : observers)
        if (SharedPtr<Observer> observer = weak.lock()) observer->Notify(&message);
}

}  // namespace Fdisk::DM
