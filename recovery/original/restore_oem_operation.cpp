#include "recovery/original/restore_oem_operation.h"

#include "processor/catalogue.h"

namespace Recovery {

using Processor::AutoRef;
using Processor::String;

String RestoreFromOemZoneName() {
    // The program's catalogue names it; without one the English text.
    const char16_t* text = Processor::MessageText(kRestoreFromOemZoneNameMessage);
    return String(text && *text ? text
                                : u"<bold>Restoring original configuration from Qorvane OEM "
                                  u"Zone</bold>");
}

namespace {

class RestoreFromOEMZoneOperationImpl : public DaProcessor::OperationImpl,
                                        public virtual RestoreFromOEMZoneOperation {
    PROCESSOR_IMPLEMENTS(RestoreFromOEMZoneOperation, DaProcessor::Operation,
                         DaProcessor::DaNativeBatch, Processor::BatchDummyInterface)
public:
    explicit RestoreFromOEMZoneOperationImpl(uint32_t first) : first_(first) {}

    void SetFirstParameter(uint32_t value) override { first_ = value; }
    void SetSecondParameter(uint32_t value) override { second_ = value; }
    uint32_t GetSecondParameter() override { return second_; }

    uint32_t GetWeight() override { return kRestoreFromOemZoneWeight; }
    int32_t Describe(String& text) override {
        text += RestoreFromOemZoneName();
        return text.length();
    }
    // Nothing is planned and nothing runs: the recovery environment does the
    // restore after the boot menu has handed it the configuration.
    bool RunBatch(const AutoRef<DaProcessor::Commit>&) override { return true; }
    uint32_t Perform(const AutoRef<Processor::Progress>&) override {
        return Processor::BatchResult::NothingRun;
    }

private:
    uint32_t first_ = 0;
    uint32_t second_ = 0;
};

}  // namespace

AutoRef<RestoreFromOEMZoneOperation> CreateRestoreFromOEMZoneOperation(uint32_t first) {
    return AutoRef<RestoreFromOEMZoneOperation>(
        static_cast<RestoreFromOEMZoneOperation*>(new RestoreFromOEMZoneOperationImpl(first)));
}

}  // namespace Recovery
