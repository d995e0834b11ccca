/*
 * Looks up catalogue texts by entry number and fills in their arguments, with the stage and
 * operation titles built on top.
 */
#include "processor/batch/batch_text.h"

#include <memory>
#include <vector>

#include "processor/batch/batch.h"
#include "processor/catalogue.h"
#include "processor/nls/message_format.h"

namespace Processor {

String FormatCatalogue(uint32_t entry, std::initializer_list<Variant> args) {
    std::unique_ptr<MessageFormat> format(MessageFormat::create());
    String out;
    std::vector<Variant> list(args);
    format->Format(out, MessageString(entry), list.data(), uint32_t(list.size()));
    return out;
}

// Formats twice, because the finished header is itself argument 0 of the title: for stage 2 of 5
// the header gets 2 and 5, the title gets the header, the name and 5.
String StageTitleText(uint32_t index, uint32_t count, const String& name) {
    String header = FormatCatalogue(Msg::BatchStageHeader,
                                    {Variant::FromULong(index), Variant::FromULong(count)});
    return FormatCatalogue(
        Msg::BatchStageTitle,
        {Variant::FromString(header), Variant::FromString(name), Variant::FromULong(count)});
}

// The order of the list matters: the description is argument 3, counted from 0, behind a constant
// 0.
String OperationTitleText(uint32_t index, uint32_t count, const String& description) {
    return FormatCatalogue(Msg::BatchOperationTitle,
                           {Variant::FromULong(index), Variant::FromULong(count),
                            Variant::FromLong(0), Variant::FromString(description)});
}

}  // namespace Processor
