/*
 * Fills the scheme registry through each driver library's own function; the first call covers both
 * MBR and GPT.
 */
#include "fdisk/ver2/scheme_drivers.h"

#include "fdisk/ver2/applept/ps_apple_driver.h"
#include "fdisk/ver2/gpt/ps_gpt_driver.h"
#include "fdisk/ver2/ldm/ps_ldm_driver.h"
#include "fdisk/ver2/md/ps_md_driver.h"

namespace Fdisk {

void RegisterAllSchemeDrivers() {
    RegisterMbrGptDrivers();
    RegisterAppleDriver();
    RegisterMDDriver();
    RegisterLdmDriver();
}

}  // namespace Fdisk
