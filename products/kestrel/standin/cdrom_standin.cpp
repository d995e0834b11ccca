// The CD-ROM drive stand-in of the mount layer, built into this program
// from its one source beside its tests: it stays a stand-in of the tests'
// kit, not a library that the program layers could come to link.
#include "file/mount/volume/standin/device_control_standin.cpp"  // NOLINT(bugprone-suspicious-include)
