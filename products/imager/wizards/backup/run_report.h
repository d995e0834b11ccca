// RunReportMessenger: the messenger of a backup's run as the wizard starts
// it. Every message goes on to the program's own messenger (none: it stays
// unanswered, as it did without this one, but is still logged when it asks
// to be); the last error the run reported is kept, so that the wizard's
// result says what went wrong instead of a bare "completed with errors".
#pragma once

#include "processor/messenger.h"
#include "processor/mutex.h"

class RunReportMessenger : public Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    explicit RunReportMessenger(Processor::AutoRef<Processor::Messenger> next);
    ~RunReportMessenger() override;

    uint32_t Show(const Processor::DaTextRecord& message) override;
    void Dismiss(uint32_t key) override;
    void DismissAll() override;

    // Whether the run reported an error, and the last one (any thread).
    bool hasReport() const;
    Processor::DaTextRecord lastReport() const;

private:
    Processor::AutoRef<Processor::Messenger> next_;
    mutable Processor::Mutex lock_;
    bool reported_ = false;
    Processor::DaTextRecord last_;
};
