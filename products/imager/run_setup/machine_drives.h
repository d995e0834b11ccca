// The machine's drive letters for a program without a screen: the
// program's mount manager is made and its devices scanned, so that the
// optical drives (and with them the CD/DVD recorders a script names by
// their drive) are listed as in the imaging program, whose file browsers
// make the same manager; the disc mounts are taken back when the guard
// goes.
#pragma once

namespace RunSetup {

class MachineDrives {
public:
    // Made before the operations' set-up (OperationsInstalled), whose root
    // for paths then stays the machine's own.
    MachineDrives();
    ~MachineDrives();
    MachineDrives(const MachineDrives&) = delete;
    MachineDrives& operator=(const MachineDrives&) = delete;
};

}  // namespace RunSetup
