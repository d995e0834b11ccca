#include "migrend/impl/install_drivers_script.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "migrend/impl/driver_storage.h"
#include "migrend/impl/drivers.h"
#include "processor/binary.h"
#include "processor/resources/storage_folder.h"
#include "processor/resources/xml_file.h"

namespace Migrend {

using Processor::AutoRef;
using Processor::BaseScript;
namespace ParseResult = Processor::ParseResult;
using Processor::String;
using Processor::XmlElement;

std::shared_ptr<DriverFilesFolder> DriverFilesFolder::Create(const std::string& base) {
    if (base.empty()) return nullptr;
    // mkdtemp makes the name and the folder in one step, owner only, so that
    // nothing can be placed there in between.
    std::string name = base + "/drivers-XXXXXX";
    if (!::mkdtemp(name.data())) return nullptr;
    return std::shared_ptr<DriverFilesFolder>(new DriverFilesFolder(name));
}

DriverFilesFolder::~DriverFilesFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<posix_dir> DriverFilesFolder::NewDeviceFolder(std::string* path) {
    std::string child = path_ + "/device" + std::to_string(next_++);
    if (::mkdir(child.c_str(), 0700) != 0) return nullptr;
    if (path) *path = child;
    return std::make_unique<posix_dir>(child);
}

void DriverFilesFolder::RemoveDeviceFolder(const std::string& path) {
    if (path.size() <= path_.size() || path.compare(0, path_.size(), path_) != 0) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

bool IsPlainScriptName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == 0x7F) return false;
    return true;
}

namespace {

// A storage's path may name any folder of the mount tree, but never climb
// out of one through "..".
bool ClimbsUp(const std::u16string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(u"/\\", start);
        if (end == std::u16string::npos) end = path.size();
        if (path.compare(start, end - start, u"..") == 0) return true;
        start = end + 1;
    }
    return false;
}

bool IsTrue(const XmlElement& element, const std::string& attribute) {
    String value(element.GetAttribute(attribute).c_str());
    value.toLower();
    return value == String(u"1") || value == String(u"on") || value == String(u"true");
}

std::u16string Unscrambled(const std::u16string& text) {
    String out;
    if (text.empty() || !Processor::DecodeScrambledText(out, String(text.c_str())))
        return std::u16string();
    return std::u16string(out.getBuffer(), size_t(out.length()));
}

std::u16string Scrambled(const std::u16string& text) {
    String out;
    if (text.empty() || !Processor::EncodeScrambledText(out, String(text.c_str())))
        return std::u16string();
    return std::u16string(out.getBuffer(), size_t(out.length()));
}

// Writes the element's base64 text as a new file of the folder; false when
// the text is not base64 or the file is not created or written whole.
bool ReadFile(const XmlElement& element, posix_dir& folder) {
    const std::u16string name = element.GetAttribute("file_name");
    if (!IsPlainScriptName(name)) return false;
    std::vector<uint8_t> bytes;
    if (!element.TextAsBinary(bytes)) return false;
    file_attributes attributes;
    attributes.mode = 0600;
    std::unique_ptr<ro_file> file(folder.CreateFile(name.c_str(), false, &attributes));
    folder.ResetError();
    if (!file || file->Failed()) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t chunk = std::min<size_t>(bytes.size() - done, 1u << 20);
        uint32_t written = 0;
        file->Write(bytes.data() + done, uint32_t(chunk), written);
        if (file->Failed() || written == 0) return false;
        done += written;
    }
    file->Flush();
    return file->Succeeded() && file->GetSize() == int64_t(bytes.size());
}

// Recreates the folder element and its contents under parent; the new
// folder, or null when any name is refused or any file fails.
std::unique_ptr<posix_dir> ReadFolder(const XmlElement& element, posix_dir& parent) {
    const std::u16string name = element.GetAttribute("file_name");
    if (!IsPlainScriptName(name)) return nullptr;
    // A folder of that name may exist already: the folder element was given
    // twice inside this device's own private folder.
    if (parent.GetEntryType(name.c_str()) != FileType::Directory) {
        file_attributes attributes;
        attributes.mode = 0700;
        parent.MakeDirectory(name.c_str(), &attributes);
        if (parent.Failed()) {
            parent.ResetError();
            return nullptr;
        }
    }
    std::unique_ptr<posix_dir> folder(parent.OpenDirectory(name.c_str()));
    parent.ResetError();
    if (!folder) return nullptr;
    for (const auto& child : element.children) {
        if (!child) continue;
        if (child->name == "file") {
            if (!ReadFile(*child, *folder)) return nullptr;
        } else if (child->name == "folder") {
            if (!ReadFolder(*child, *folder)) return nullptr;
        }
    }
    return folder;
}

bool WriteFolder(BaseScript& writer, i_dir& folder, const std::u16string& name) {
    XmlElement* element = writer.OpenElement("folder");
    if (!element) return false;
    writer.SetValue(element, "file_name", String(name.c_str()));
    bool ok = true;
    std::unique_ptr<i_dir::iterator> it(folder.Iterate());
    if (!it) ok = false;
    for (; ok && it && it->Succeeded(); it->Next()) {
        const char16_t* entry = it->GetName();
        if (!entry) {
            ok = false;
            break;
        }
        const uint32_t type = it->GetType();
        if (type >= FileType::Directory && type != FileType::Unknown) {
            std::unique_ptr<i_dir> sub(folder.OpenDirectoryAt(it.get()));
            folder.ResetError();
            ok = sub && WriteFolder(writer, *sub, entry);
        } else {
            std::unique_ptr<si_file> file(folder.OpenFileAt(it.get(), false));
            folder.ResetError();
            if (!file) {
                ok = false;
                break;
            }
            XmlElement* f = writer.OpenElement("file");
            if (!f) {
                ok = false;
                break;
            }
            writer.SetValue(f, "file_name", String(entry));
            Processor::FileByteSource source(static_cast<i_file*>(file.get()));
            writer.SetBinary(f, source);
            // A file that could not be read to its end would travel cut.
            ok = !source.Failed() && !file->Failed();
            writer.CloseElement(f, false);
        }
    }
    writer.CloseElement(element, false);
    return ok;
}

}  // namespace

InstallDriversScriptBase::InstallDriversScriptBase(std::string temp_base)
    : temp_base_(std::move(temp_base)) {
    if (temp_base_.empty()) {
        std::unique_ptr<rio_dir> tmp(Processor::TempDir());
        const char16_t* native = tmp ? tmp->GetNativePath() : nullptr;
        if (native) {
            icu::UnicodeString(native).toUTF8String(temp_base_);
        }
        if (temp_base_.empty()) temp_base_ = "/tmp";
    }
}

int InstallDriversScriptBase::Parse(const XmlElement& element) {
    if (element.name == "drivers") return ReadDrivers(element);
    if (element.name == "storage_list") return ReadStorageList(element);
    if (element.name == "options") return ReadOptions(element);
    return PairProcessor::Parse(element);
}

AutoRef<DriverList> InstallDriversScriptBase::ReadDevice(const XmlElement& device,
                                                         DriverFilesFolder& files) {
    const XmlElement* first = nullptr;
    for (const auto& child : device.children)
        if (child) {
            first = child.get();
            break;
        }
    if (!first || first->name != "folder") return AutoRef<DriverList>();
    std::string path;
    std::unique_ptr<posix_dir> own(files.NewDeviceFolder(&path));
    if (!own) return AutoRef<DriverList>();
    std::unique_ptr<posix_dir> folder(ReadFolder(*first, *own));
    if (!folder) {
        files.RemoveDeviceFolder(path);
        return AutoRef<DriverList>();
    }
    return EnumDrivers(folder.get());
}

int InstallDriversScriptBase::ReadDrivers(const XmlElement& element) {
    std::shared_ptr<DriverFilesFolder> files;
    AutoRef<DriverList> result;
    for (const auto& child : element.children) {
        if (!child || child->name != "device") continue;
        if (!files) files = DriverFilesFolder::Create(temp_base_);
        if (!files) break;
        AutoRef<DriverList> list = ReadDevice(*child, *files);
        if (!list) continue;
        if (!result)
            result = list;
        else
            result->Merge(list);
    }
    if (!result) result = AutoRef<DriverList>(CreateDriverList());
    SetDriverList(result);
    KeepDriverFiles(files);
    return ParseResult::Done;
}

int InstallDriversScriptBase::ReadStorageList(const XmlElement& element) {
    std::vector<AutoRef<DriverStorage>> list;
    for (const auto& child : element.children) {
        if (!child) continue;
        const std::u16string path = child->GetAttribute("drv_dir_path");
        if (path.empty() || ClimbsUp(path)) continue;
        AutoRef<DriverStorage> storage =
            CreateDriverStorage(path, Unscrambled(child->GetAttribute("username")),
                                Unscrambled(child->GetAttribute("passwd")));
        if (storage) list.push_back(storage);
    }
    SetStorageList(list);
    return ParseResult::Done;
}

int InstallDriversScriptBase::ReadOptions(const XmlElement& element) {
    uint32_t options = 0;
    if (IsTrue(element, "search_ms_drivers")) options |= SearchOption::MsDrivers;
    if (IsTrue(element, "search_removable")) options |= SearchOption::Removable;
    SetSearchOptions(options);
    return ParseResult::Done;
}

bool InstallDriversScriptBase::Unparse(BaseScript& writer) {
    return WriteDrivers(writer) && WriteStorageList(writer) && WriteOptions(writer);
}

bool InstallDriversScriptBase::WriteDrivers(BaseScript& writer) {
    AutoRef<DriverList> list = GetDriverList();
    if (!list || list->GetCount() == 0) return true;
    XmlElement* drivers = writer.OpenElement("drivers");
    if (!drivers) return false;
    bool ok = true;
    for (uint32_t i = 0; ok && i < list->GetCount(); ++i) {
        AutoRef<Driver> driver = list->GetAt(i);
        AutoRef<Sources> sources = driver ? driver->GetSources(GetDriverCallback()) : nullptr;
        ri_dir* dir = sources ? sources->GetAt(0) : nullptr;
        if (!dir) {
            ok = false;
            break;
        }
        XmlElement* device = writer.OpenElement("device");
        if (!device) {
            ok = false;
            break;
        }
        const bool written = WriteFolder(writer, *dir, u"drivers");
        writer.CloseElement(device, !written);
    }
    writer.CloseElement(drivers, false);
    return ok;
}

bool InstallDriversScriptBase::WriteStorageList(BaseScript& writer) {
    std::vector<AutoRef<DriverStorage>> list;
    GetStorageList(list);
    if (list.empty()) return true;
    XmlElement* element = writer.OpenElement("storage_list");
    if (!element) return false;
    for (const auto& storage : list) {
        if (!storage) continue;
        XmlElement* entry = writer.OpenElement("storage_list_entry");
        if (!entry) return false;
        writer.SetValue(entry, "drv_dir_path", String(storage->GetPath().c_str()));
        writer.SetValue(entry, "username", String(Scrambled(storage->GetUserName()).c_str()));
        writer.SetValue(entry, "passwd", String(Scrambled(storage->GetPassword()).c_str()));
        writer.CloseElement(entry, false);
    }
    writer.CloseElement(element, false);
    return true;
}

bool InstallDriversScriptBase::WriteOptions(BaseScript& writer) {
    uint32_t options = 0;
    GetSearchOptions(options);
    if ((options & (SearchOption::MsDrivers | SearchOption::Removable)) == 0) return true;
    XmlElement* element = writer.OpenElement("options");
    if (!element) return false;
    if (options & SearchOption::MsDrivers)
        writer.SetValue(element, "search_ms_drivers", String(u"true"));
    if (options & SearchOption::Removable)
        writer.SetValue(element, "search_removable", String(u"true"));
    writer.CloseElement(element, false);
    return true;
}

}  // namespace Migrend
