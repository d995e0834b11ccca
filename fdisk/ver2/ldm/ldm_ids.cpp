#include "fdisk/ver2/ldm/ldm_ids.h"

#include <atomic>

namespace Fdisk::Ldm {
namespace {
// Stands in for the partition manager's own id counter until the LDM code
// is joined to it.
std::atomic<uint32_t> g_next{1};
}  // namespace

uint32_t NewObjectId() { return g_next.fetch_add(1); }

}  // namespace Fdisk::Ldm
