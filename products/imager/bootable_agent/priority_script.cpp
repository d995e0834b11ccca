#include "products/imager/bootable_agent/priority_script.h"

namespace Processor {

int PriorityScript::ProcessPair(const XmlElement& element, const std::string&,
                                const String& value) {
    if (element.name != "priority") return PairResult::NotMine;
    const std::u16string text(value.Buffer() ? value.Buffer() : u"");
    if (text == u"low")
        SetPriority(kLow);
    else if (text == u"high")
        SetPriority(kHigh);
    else if (text == u"normal")
        SetPriority(kNormal);
    else
        return PairResult::NotMine;
    return PairResult::Used;
}

bool PriorityScript::Unparse(BaseScript& writer) {
    XmlElement* e = writer.OpenElement("priority");
    if (!e) return false;
    writer.SetValue(e, "",
                    String(priority_ == kNormal ? u"normal"
                           : priority_ == kHigh ? u"high"
                                                : u"low"));
    writer.CloseElement(e, false);
    return true;
}

}  // namespace Processor
