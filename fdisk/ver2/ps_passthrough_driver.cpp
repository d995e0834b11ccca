/*
 * Takes the head layer as its own portions and ignores the raw one.
 */
#include "fdisk/ver2/ps_passthrough_driver.h"

namespace Fdisk {

Common::Error PSPassThroughDriver::ProcessDisks(const PortionMap&, const PortionMap& head_layer) {
    portions_ = head_layer;
    return Common::Error();
}

}  // namespace Fdisk
