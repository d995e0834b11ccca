// A tape drive as the device lists find it, for tests of the file-backed
// drive: the st driver's non-rewinding node /dev/nst0 made under a platform
// root folder, and its INQUIRY answered in place of the missing device.
#pragma once

#include <cstdint>
#include <string>

namespace backupmedia::standin {

inline constexpr char kTapeNode[] = "/dev/nst0";

// Makes root/dev/nst0 (character device 9:128); empty when it was made,
// else why not (mknod needs root and a kernel that allows device nodes).
std::string MakeTapeNode(const std::string& root);
// The INQUIRY answer of kTapeNode, laid out as the device lists read it:
// a sequential-access device "QUANTUM ULTRIUM-HH7 Q7A"; false for any
// other path.
bool TapeInquiry(const std::string& path, uint8_t* buffer);

}  // namespace backupmedia::standin
