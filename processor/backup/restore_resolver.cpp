/*
 * Hands a restore a resolver that turns down every item, answering a null folder and, where the
 * caller wants it, the reason.
 */
#include "processor/backup/restore_resolver.h"

#include "processor/backup/archive_prompts.h"
#include "processor/backup/restore_operation.h"

namespace Tessarin {

namespace {

class RestoreResolverImpl : public DaProcessor::RestorerResolver {
public:
    explicit RestoreResolverImpl(Restore& restore)
        : restore_(static_cast<DaProcessor::Operation*>(&restore)) {}
    ~RestoreResolverImpl() override { restore_.Reset(); }

    i_dir* Resolve(const std::vector<uint8_t>&, uint32_t, uint32_t, Common::Error* error) override {
        // The error slot is optional; without one the null result is the whole answer.
        if (error)
            *error = Common::Error(
                kApplicationRestorePlace, kApplicationRestoreRefused,
                PromptText(kApplicationRestoreMessage,
                           u"Qorvane Tessarin can restore application only on Windows-based "
                           u"platform.")
                    .ToUtf8()
                    .c_str());
        return nullptr;
    }

private:
    // A counted reference, taken through the Operation base: the restore cannot go away while
    // someone still holds the resolver, even after the other references to it are dropped.
    Processor::AutoRef<DaProcessor::Operation> restore_;
};

}  // namespace

std::unique_ptr<DaProcessor::RestorerResolver> CreateRestoreResolver(Restore& restore) {
    return std::make_unique<RestoreResolverImpl>(restore);
}

std::unique_ptr<DaProcessor::RestorerResolver> Restore::createResolver() {
    return CreateRestoreResolver(*this);
}

}  // namespace Tessarin
