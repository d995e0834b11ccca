/*
 * Passes each message to the next messenger and keeps a copy of the latest error under a lock.
 */
#include "products/imager/wizards/backup/run_report.h"

#include <utility>

RunReportMessenger::RunReportMessenger(Processor::AutoRef<Processor::Messenger> next)
    : next_(std::move(next)) {}

RunReportMessenger::~RunReportMessenger() = default;

uint32_t RunReportMessenger::Show(const Processor::DaTextRecord& message) {
    if ((message.flags & Processor::MessageFlags::KindMask) == Processor::MessageFlags::KindError) {
        // The lock ends with this block, so however long the next messenger takes to answer,
        // hasReport and lastReport are not held up.
        Processor::ScopedLock hold(lock_);
        last_ = message;
        reported_ = true;
    }
    if (next_) return next_->Show(message);
    if (message.flags & Processor::MessageFlags::Log) Log(message);
    return 0;
}

void RunReportMessenger::Dismiss(uint32_t key) {
    if (next_) next_->Dismiss(key);
}

void RunReportMessenger::DismissAll() {
    if (next_) next_->DismissAll();
}

bool RunReportMessenger::hasReport() const {
    Processor::ScopedLock hold(lock_);
    return reported_;
}

// Before the first error this is a default record; hasReport tells the two apart.
Processor::DaTextRecord RunReportMessenger::lastReport() const {
    Processor::ScopedLock hold(lock_);
    return last_;
}
