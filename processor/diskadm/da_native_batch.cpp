#include "processor/diskadm/da_native_batch.h"

#include "processor/diskadm/da_batch_text.h"
#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/errors_diskadm.h"
#include "processor/trace.h"

namespace DaProcessor {

using Processor::AutoRef;

bool DaNativeBatchImpl::Write() {
    text_.clear();
    std::string text;
    last_code_ = da_write_batch(text, false);
    if (last_code_ == BatchCode::kOk) text_ = std::move(text);
    return last_code_ == BatchCode::kOk;
}

bool DaNativeBatchImpl::GetText(std::string& out) {
    out.clear();
    if (text_.empty()) {
        last_code_ = da_write_batch(out, true);
        if (last_code_ != BatchCode::kOk) out.clear();
    } else {
        out = text_;
    }
    return !out.empty();
}

bool DaNativeBatchImpl::ReadHeld(const AutoRef<Commit>& commit) {
    if (text_.empty()) return true;
    Common::Error kept;
    last_code_ = da_read_batch(text_, &kept, archive_);
    if (last_code_ == BatchCode::kOk) return true;
    Common::Error e(COMMON_HERE, Err::BatchTextRefused, BatchCodeText(last_code_));
    e.AddIntArgument(int32_t(last_code_));
    if (kept.Failed()) e.Chain(kept);
    if (commit)
        commit->CommandError(nullptr, nullptr, 0, e, 0);
    else
        DaHooks::CallError(nullptr, nullptr, 0, e, 0);
    return false;
}

bool DaNativeBatchImpl::RunBatch(const AutoRef<Commit>& commit) {
    return ReadHeld(commit);
}

bool DaNativeBatchImpl::CommitBatch(const AutoRef<Commit>& commit) {
    const CommitResult r = da_api_boot_restore_run();
    if (r.ok) return true;
    // The commit's own receiver saw the error already; a commit that was
    // not the receiver learns it here, so that it never reports success.
    if (commit && commit->GetErrorCode() == 0)
        commit->SetErrorCode(r.cancelled ? Err::CommitCancelled : Err::CommitStepFailed);
    return false;
}

DaBatchScript::DaBatchScript(const AutoRef<DaNativeBatch>& batch) : batch_(batch) {}
DaBatchScript::~DaBatchScript() {
    batch_.Reset();
}

bool DaBatchScript::Unparse(Processor::BaseScript& writer) {
    std::string text;
    if (!batch_ || !batch_->GetText(text)) {
        Processor::ScriptTrace(1, Processor::Trace::Module::Script, 10,
                               Processor::String(u"Failed to unparse DA-API batch"), {});
        return false;
    }
    writer.SetValue(nullptr, kKey, Processor::String::FromUtf8(text));
    return true;
}

int DaBatchScript::ProcessPair(const Processor::XmlElement&, const std::string& key,
                               const Processor::String& value) {
    if (key != kKey) return Processor::PairResult::NotMine;
    if (!batch_) return Processor::PairResult::Malformed;
    // The text is ASCII; anything else cannot be one of ours.
    const std::string text = value.ToUtf8();
    for (unsigned char ch : text)
        if (ch >= 0x80) return Processor::PairResult::Malformed;
    batch_->SetText(text);
    return Processor::PairResult::Used;
}

}  // namespace DaProcessor
