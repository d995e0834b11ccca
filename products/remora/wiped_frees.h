// Memory that held the configuration is overwritten before it is given
// back. The configuration's text, its parsed document and every copy the
// scripts make of its values (the password among them) live in blocks of
// the heap that, once freed, would keep their bytes until reused; a read of
// the process's memory (a core, /proc/PID/mem) would find them. While a
// WipedFrees lives on a thread, every block that thread frees through
// operator delete is overwritten first, whatever code freed it; at its end
// the stack below its owner's frame (where the calls kept texts in place)
// is overwritten too. Blocks ICU frees through its own allocator are
// wiped the same way: the program sets ICU's memory functions to its own
// while it loads.
#pragma once

namespace Remora {

class WipedFrees {
public:
    WipedFrees() noexcept;
    ~WipedFrees();
    WipedFrees(const WipedFrees&) = delete;
    WipedFrees& operator=(const WipedFrees&) = delete;
};

}  // namespace Remora
