/*
 * Builds the text by which messages name an object, going by interface queries from its member
 * list to the member "Name" and that member's value, and adds it to the caller's string without
 * clearing it.
 */
#include "processor/reflection.h"

namespace Processor {

bool MemberNameText(const AutoRef<Interface>& object, String& out) {
    AutoRef<MemberList> list = object.Query<MemberList>();
    if (!list) return false;
    AutoRef<Member> name = list->GetMember(std::string("Name"));
    if (!name) return true;
    AutoRef<ValueMember> value = name.Query<ValueMember>();
    if (!value) return true;
    Variant v = value->GetValue();
    if (v.Type() == Variant::TString) {
        out.append(v.AsString());
    } else {
        // The list's narrow name in the default code page.
        out.append(u"<");
        out.append(icu::UnicodeString(list->GetName().c_str(), static_cast<const char*>(nullptr)));
        out.append(u">");
    }
    return true;
}

}  // namespace Processor
