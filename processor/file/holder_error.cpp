#include <mutex>

#include "processor/file/errors_holder.h"
#include "processor/file/holder.h"

namespace Processor {

namespace {
struct HolderTexts {
    std::mutex lock;
    String input{u"The file or folder is no longer there."};
    String output{u"The folder can only be written to."};
};

HolderTexts& Texts() {
    static HolderTexts texts;
    return texts;
}
}  // namespace

void SetFileHolderErrorText(HolderSide side, const String& text) {
    HolderTexts& t = Texts();
    std::lock_guard<std::mutex> guard(t.lock);
    (side == HolderSide::Input ? t.input : t.output) = text;
}

String FileHolderErrorText(HolderSide side) {
    HolderTexts& t = Texts();
    std::lock_guard<std::mutex> guard(t.lock);
    return side == HolderSide::Input ? t.input : t.output;
}

FileHolderError::FileHolderError(uint64_t where, uint32_t number)
    : Error(where, number,
            FileHolderErrorText(number == Err::HolderWriteOnly ? HolderSide::Output
                                                               : HolderSide::Input)) {}

}  // namespace Processor
