// The boot menu of the original configurations: the loader's menu text,
// the icons inside "bootmenu.exe", the UI description of the entries and
// the archives copied into the zone.
#include <cstdio>
#include <memory>

#include "file/tree_copy.h"
#include "file/zipw_file.h"
#include "processor/errors_runtime.h"
#include "processor/xml_writer.h"
#include "recovery/original/original_script.h"

namespace Recovery {

using Processor::String;
using Processor::XmlElement;

namespace {

// The invariant characters: those every code page of the loader writes
// alike.
bool IsInvariant(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    for (char16_t k : std::u16string_view(u" !\"%&'()*+,-./:;<=>?_"))
        if (c == k) return true;
    return false;
}

// One plain component that can be created in a directory.
bool IsPlainComponent(const String& name) {
    return !name.isEmpty() && IsMenuSafeName(name);
}

std::string Narrow(const String& s) {
    std::string out;
    out.reserve(size_t(s.length()));
    for (int32_t i = 0; i < s.length(); ++i) out += char(s.charAt(i));
    return out;
}

std::string Section(uint32_t n, const std::string& file) {
    const std::string num = std::to_string(n);
    return "[original-" + num + "]\r\necho Preparing to restore the configuration " + num +
           "...\r\nkernel kernel.dat quiet original=hidden:" + file +
           "\r\nquiet on\r\nmbrcrcs on\r\nvga vesa\r\ninitrd ramdisk.dat /s\r\n\r\n";
}

}  // namespace

bool IsMenuSafeName(const String& name) {
    for (int32_t i = 0; i < name.length(); ++i)
        if (!IsInvariant(name.charAt(i)) || name.charAt(i) == u'/') return false;
    return name != String(u".") && name != String(u"..");
}

bool IsPlainKeyName(const std::string& key) {
    if (key.empty() || key.size() > 15) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool OriginalXMLScript::IsMenuItemFile(const String& name) const {
    for (const OriginalMenuItem& item : menu_items)
        if (LastComponent(item.file) == name) return true;
    return false;
}

bool OriginalXMLScript::WriteBootMenu(o_file* stream, const std::string& key_text,
                                      int32_t menu_number) {
    if (!stream) return false;
    // The whole text is checked and made first: nothing reaches the stream
    // when one name or the key could change the loader's sections.
    if (!autostart && !IsPlainKeyName(key_text)) return false;
    std::string text;
    uint32_t n = 0;
    for (const OriginalMenuItem& item : menu_items) {
        const String name = LastComponent(item.file);
        // The name ends the kernel line: a blank (or a quote) there would
        // start a kernel parameter of the script's own.
        if (!IsMenuSafeName(name) || name.indexOf(u' ') >= 0 || name.indexOf(u'"') >= 0)
            return false;
        const std::string section = Section(++n, Narrow(name));
        if (section.size() > kMenuSectionLimit) return false;
        text += section;
    }
    if (continue_entry) text += "[continue]\r\nsysboot /active\r\n\r\n";
    if (!autostart)
        text += "[bootmgr]\r\necho Press " + key_text +
                " for Qorvane Wakemend...\r\ntimeout 0\r\nbootmenu " + std::to_string(menu_number) +
                "\r\ndelay 30\r\n";
    else
        text += "[bootmgr]\r\ntimeout 0\r\nbootmenu on\r\n";
    if (continue_entry) text += "default continue\r\n";
    o_file::WriteExact(stream, text.data(), uint32_t(text.size()));
    return stream->Succeeded();
}

bool OriginalXMLScript::AddMenuIcons(rio_dir* target) {
    if (menu_items.empty()) return true;
    if (!target) return false;
    std::unique_ptr<rio_file> exe(target->OpenFileReadWrite(u"bootmenu.exe", false));
    if (!exe || exe->Failed()) {
        target->ResetError();
        return false;
    }
    bool all = true;
    for (const OriginalMenuItem& item : menu_items) {
        const String name = LastComponent(item.icon);
        // A member name is a path to whoever unpacks the resources.
        if (!IsPlainComponent(name)) {
            all = false;
            continue;
        }
        CurrentCredentials as(*this, item.icon_user, item.icon_password);
        std::unique_ptr<si_file> icon(OpenByFullPath(item.icon));
        if (!icon) {
            all = false;
            continue;
        }
        zipw_file writer(exe.get());
        std::unique_ptr<zipped_file> member(writer.CreateEntry(name.ToU16().c_str()));
        if (!member) {
            all = false;
            continue;
        }
        const int copied = CopyStream(member.get(), icon.get());
        // An entry that holds an error is not added: the archive stays as it was.
        if (copied != 0) member->RecordError(COMMON_HERE, Processor::Err::ReadError);
        if (!member->Finish() || copied != 0) all = false;
    }
    return all;
}

bool OriginalXMLScript::WriteMenuDescription(Processor::XmlDocument& document,
                                             Processor::ByteSink& stream) {
    XmlElement* root = document.Root();
    if (!root) return false;
    XmlElement* group = root->FindChild("group");
    if (!group) return false;
    XmlElement* templ = nullptr;
    for (const auto& child : group->children)
        if (child && child->GetAttribute("name") == u"original") {
            templ = child.get();
            break;
        }
    if (!templ) return false;
    const std::unique_ptr<XmlElement> copy = templ->Clone();
    uint32_t n = 0;
    for (const OriginalMenuItem& item : menu_items) {
        std::unique_ptr<XmlElement> entry = copy->Clone();
        const std::string tag = "original-" + std::to_string(++n);
        entry->SetAttributeNarrow("name", tag);
        entry->SetAttributeNarrow("verb", tag);
        entry->SetAttribute("help", item.help.ToU16());
        if (XmlElement* icon = entry->FindChild("icon"))
            icon->SetAttribute("href", LastComponent(item.icon).ToU16());
        if (XmlElement* title = entry->FindChild("title")) {
            if (title->texts.empty()) title->texts.emplace_back();
            title->texts[0] = item.title.ToU16();
        }
        group->AppendChild(std::move(entry));
    }
    return Processor::XmlToText(document, stream,
                                Processor::XmlFlags::Indent | Processor::XmlFlags::ByteOrderMark);
}

bool OriginalXMLScript::CopyMenuItemFiles(rio_dir* target) {
    if (menu_items.empty()) return true;
    if (!target) return false;
    bool all = true;
    for (const OriginalMenuItem& item : menu_items) {
        const String name = LastComponent(item.file);
        // Only one plain name is made in the zone, never a path.
        if (!IsPlainComponent(name)) {
            all = false;
            continue;
        }
        CurrentCredentials as(*this, item.file_user, item.file_password);
        std::unique_ptr<si_file> in(OpenByFullPath(item.file));
        if (!in) {
            all = false;
            continue;
        }
        const std::u16string wide = name.ToU16();
        std::unique_ptr<rio_file> out(target->CreateFile(wide.c_str(), false, nullptr));
        if (!out || out->Failed()) {
            target->ResetError();
            all = false;
            continue;
        }
        const int copied = CopyStream(out.get(), in.get());
        if (copied == 0) out->Flush();
        const bool ok = copied == 0 && out->Succeeded();
        out.reset();
        if (!ok) {
            // A part of an archive is no configuration: it goes.
            target->RemoveFile(wide.c_str());
            target->ResetError();
            all = false;
        }
    }
    return all;
}

}  // namespace Recovery
