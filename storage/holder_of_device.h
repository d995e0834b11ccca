// The holder of the disk model that a kernel block device is: a folder the
// kernel mounted knows only the numbers of the device its file system lives
// on (a partition such as loop0p1 or sda2, or a whole disk formatted
// without a table). The device's place on its disk comes from sysfs, and
// the holder is the one of the disk reading that whole device which covers
// exactly those bytes.
#pragma once

#include <cstdint>
#include <string>

#include "storage/simple_disk.h"
class holder;

// Null when the kernel does not know the device, no disk of the model reads
// its whole disk, or no holder starts and ends where it does.
holder* find_holder_of_block_device(uint32_t major, uint32_t minor);

// The kernel's numbers of the block device that is exactly the holder (its
// partition node, or the whole disk for a holder that covers it); false
// when the holder's disk reads no block device or the kernel shows none.
bool block_device_of_holder(const holder* h, uint32_t* major, uint32_t* minor);

// Where the kernel mounted the whole file system of that device (the first
// mount of its root in /proc/self/mountinfo); empty when it is not mounted.
std::string kernel_mount_point_of_holder(const holder* h);

// Where the kernel has mounted a file system lying on any of the bytes
// [first_byte, first_byte + bytes) of the whole-disk block device
// disk_major:disk_minor (the whole disk itself, one of its partitions, or
// what lies over or under them as kernel_mount_over_bytes finds it, by
// /proc/self/mountinfo and sysfs); empty when none is. A volume the
// kernel holds mounted is changed only through the kernel: a second writer
// beside it corrupts it.
std::string kernel_mount_over_disk_bytes(uint32_t disk_major, uint32_t disk_minor,
                                         uint64_t first_byte, uint64_t bytes);

// Where the kernel has mounted a file system lying on any of the bytes
// [first_byte, first_byte + bytes) after the backing's own start: on the
// block device or file itself, or on what lies over or under the same
// bytes (a partition of the disk, the disk of a partition, a loop device
// over the file or device at its offset, a loop device's backing). A file
// system in user space is found through the device or file its mount
// names. Empty when none is, or the backing is none the kernel sees.
std::string kernel_mount_over_bytes(const Fdisk::KernelBacking& backing, uint64_t first_byte,
                                    uint64_t bytes);

// The same for sectors of a sector device, by what it says it reads
// (Fdisk::SimpleDisk::Backing): every built-in driver asks this before it
// changes a volume.
std::string kernel_mount_over(const Fdisk::SimpleDisk* device, uint64_t first_sector,
                              uint64_t sectors);
