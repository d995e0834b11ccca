// The two groups of the import tests: the target group with one disk and a
// simple volume, and the GUIDs of the foreign group's disks.
#pragma once

#include "fdisk/ver2/ldm/tests/ldm_fixture.h"

namespace LdmTest {

inline const char* const kA = "01234567-89ab-cdef-0123-00000000000a";
inline const char* const kX = "01234567-89ab-cdef-0123-0000000000f1";
inline const char* const kY = "01234567-89ab-cdef-0123-0000000000f2";
inline const char* const kTargetGuid = "99999999-8888-7777-6666-000000000001";
inline const char* const kForeignGuid = "99999999-8888-7777-6666-0000000000ff";

// Disk A of the target group, with a simple volume.
inline DiskBuilder Target() {
    DiskBuilder b;
    b.disk_guid = kA;
    b.group_guid = kTargetGuid;
    b.group_name = "TargetDg";
    b.Add(GroupRecord(1, "TargetDg", kTargetGuid))
        .Add(DiskRecord(0x10, "Disk1", kA))
        .Add(VolumeRecord(0x20, "Volume1", 5, 0x800, 1))
        .Add(PlexRecord(0x21, "Volume1-01", 0x20, 2, 1))
        .Add(SubdiskRecord(0x22, "Disk1-01", 0x21, 0x10, 0x100, 0x800));
    return b;
}

}  // namespace LdmTest
