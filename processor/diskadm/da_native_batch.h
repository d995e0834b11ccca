// The holder of one native batch text (see da_batch_text.h) and the script
// that stores it under the key "raw_batch".
#pragma once

#include <cstdint>
#include <string>

#include "processor/batch/script.h"
#include "processor/diskadm/da_operation_iface.h"

namespace DaProcessor {

class DaNativeBatchImpl : public virtual DaNativeBatch {
    PROCESSOR_IMPLEMENTS(DaNativeBatch)
public:
    // Empties the held text and writes the current plan into it; the
    // layer is re-initialised after writing, as the plan now lives here.
    bool Write() override;
    void SetText(const std::string& text) override { text_ = text; }
    // A plan written for the asking leaves the journal as it was.
    bool GetText(std::string& out) override;
    bool RunBatch(const Processor::AutoRef<Commit>& commit) override;
    // The journal committed with the boot-time restore around it; a commit
    // that stopped on an error gives its error to the commit object and
    // answers false.
    bool CommitBatch(const Processor::AutoRef<Commit>& commit) override;

    const std::string& Text() const { return text_; }
    // The archive computer the text's archive section reads from (0: the
    // only open one that fits it); see da_read_batch.
    void BindArchive(int32_t computer) { archive_ = computer; }
    // The code of the last write or read.
    uint32_t LastCode() const { return last_code_; }

protected:
    // Reads and runs the held text (an empty one succeeds at once).
    bool ReadHeld(const Processor::AutoRef<Commit>& commit);

private:
    std::string text_;
    uint32_t last_code_ = 0;
    int32_t archive_ = 0;
};

// Writes the batch's text as the pair "raw_batch" and reads it back.
class DaBatchScript : public Processor::PairProcessor {
public:
    static constexpr const char* kKey = "raw_batch";
    explicit DaBatchScript(const Processor::AutoRef<DaNativeBatch>& batch);
    ~DaBatchScript() override;

    bool Unparse(Processor::BaseScript& writer) override;
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;

private:
    Processor::AutoRef<DaNativeBatch> batch_;
};

}  // namespace DaProcessor
