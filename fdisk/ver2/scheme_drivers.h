// Every partition-scheme driver the system has, registered in one go, so a
// program that reads disks sees each scheme through its own driver.
#pragma once

namespace Fdisk {

// Registers the makers of the MBR, GPT, Apple, MD and LDM drivers under
// their scheme names; calling it again changes nothing.
void RegisterAllSchemeDrivers();

}  // namespace Fdisk
