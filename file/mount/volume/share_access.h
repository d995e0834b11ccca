// The slot of the handler that is asked when a network host or share
// refused access: it receives a directory that describes the host or the
// share and the user name the browser holds, and answers whether to try
// again (true: credentials were set). The GUI installs a process default;
// a thread may put its own handler in front of it for that thread only.
//
// Rules:
// - The slot holds pointers, kept pointer-sized and read and written
//   atomically: the GUI thread may change the default while a browse
//   thread asks it.
// - A thread's override is stored bit-inverted, so that "no override" is
//   a stored 0 and a null override still hides the default.
#pragma once

#include <cstdint>

class rio_dir;

using ShareAccessHandler = bool (*)(rio_dir* directory, const char16_t* user);

// What SetShareAccessHandler answers for a thread that had no override;
// setting it as a thread's override removes that thread's override.
ShareAccessHandler ShareAccessNoOverride();

// process_wide: replaces the process default and answers the old one;
// otherwise replaces the calling thread's override and answers the old
// override (ShareAccessNoOverride() when there was none).
ShareAccessHandler SetShareAccessHandler(ShareAccessHandler handler, bool process_wide);
// The calling thread's override when it has one, else the process default.
ShareAccessHandler GetShareAccessHandler();

// While a guard lives, the calling thread asks no handler: a widget's worker
// that reads folders must never put a question to the user (the GUI thread
// may be waiting for it). Its end gives the thread back the override it had
// (or none).
class NetInteractiveGuard {
public:
    NetInteractiveGuard() : previous_(SetShareAccessHandler(nullptr, false)) {}
    ~NetInteractiveGuard() { SetShareAccessHandler(previous_, false); }
    NetInteractiveGuard(const NetInteractiveGuard&) = delete;
    NetInteractiveGuard& operator=(const NetInteractiveGuard&) = delete;

private:
    ShareAccessHandler previous_;
};
