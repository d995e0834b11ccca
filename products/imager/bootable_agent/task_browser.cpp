#include "products/imager/bootable_agent/task_browser.h"

#include <utility>
#include <vector>

#include "processor/catalogue.h"
#include "processor/nls/break_iterator.h"
#include "processor/resources/storage_folder.h"
#include "processor/utf8.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"
#include "products/imager/bootable_agent/config_file.h"

namespace Processor {

namespace {

const char16_t kInvalidTask[] = u"Invalid script file!";

// The first text of the element that holds more than blanks (the texts of
// an indented file around its children are blanks only).
const std::u16string* FirstText(const XmlElement* e) {
    if (!e) return nullptr;
    for (const std::u16string& t : e->texts)
        for (char16_t c : t)
            if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return &t;
    return nullptr;
}

class TaskBrowserItemImpl;

class TaskBrowserItemText final : public TextInterface {
    PROCESSOR_IMPLEMENTS(TextInterface)
public:
    explicit TaskBrowserItemText(AutoRef<TaskBrowserItem> item) : item_(std::move(item)) {}
    bool GetText(uint32_t column, String& out, uint32_t flags) override;

private:
    AutoRef<TaskBrowserItem> item_;
};

class TaskBrowserItemImpl final : public TaskBrowserItem {
public:
    TaskBrowserItemImpl(std::shared_ptr<rio_dir> folder, const String& file_name)
        : folder_(std::move(folder)), file_name_(file_name) {}

    AutoRef<Interface> QueryInterfaceExact(uint32_t id, const MetaClass* exact) override {
        // The column texts come as an object of their own.
        if (id == TextInterface::kInterfaceId && (!exact || exact == TextMeta()))
            return AutoRef<Interface>(
                AutoRef<TextInterface>(new TaskBrowserItemText(AutoRef<TaskBrowserItem>(this))));
        return detail::QueryList<TaskBrowserItemImpl, TaskBrowserItem>(this, id, exact);
    }
    MetaClass* GetMetaClass() override { return InterfaceMetaClass<TaskBrowserItem>::Instance(); }

    int32_t GetRelation(Compare* other) override {
        AutoRef<TaskBrowserItem> o = QueryFrom<TaskBrowserItem>(other);
        return o && o->GetId() == GetId() ? 1 : 0;
    }
    bool IsEqual(RefObject* other) override {
        if (!other) return false;
        AutoRef<Compare> c = QueryFrom<Compare>(static_cast<Interface*>(other));
        return c && GetRelation(c.Get()) == 1;
    }
    AutoRef<BrowserItem> Clone() override {
        auto* copy = new TaskBrowserItemImpl(folder_, file_name_);
        if (document_) copy->document_ = document_->Clone();
        return AutoRef<BrowserItem>(copy);
    }

    String GetId() override {
        if (const std::u16string* t = FirstText(Child("uuid")))
            return String(t->c_str(), int32_t(t->size()));
        const int32_t dot = file_name_.indexOf(u'.');
        return dot < 0 ? String() : String(file_name_.tempSubString(0, dot));
    }
    int32_t GetState() override { return 0; }
    int32_t GetPriority() override {
        const std::u16string* t = FirstText(Child("priority"));
        if (t && *t == u"low") return kLow;
        if (t && *t == u"high") return kHigh;
        return kNormal;
    }
    bool SetPriority(int32_t priority) override {
        const std::u16string text = priority == kLow    ? u"low"
                                    : priority == kHigh ? u"high"
                                                        : u"normal";
        if (!Load()) return false;
        XmlElement* root = document_->Root();
        XmlElement* p = root->FindChild("priority");
        if (p && !p->texts.empty() && p->texts[0] == text) return true;
        if (!p) p = root->AppendChild(std::make_unique<XmlElement>("priority"));
        if (p->texts.empty()) p->texts.emplace_back();
        p->texts[0] = text;
        return Save();
    }
    String GetDisplayName() override {
        const XmlElement* d = Child("display");
        if (!d) return String(kInvalidTask);
        if (d->HasAttribute("name")) return String(d->GetAttribute("name").c_str());
        if (const std::u16string* t = FirstText(d)) return String(t->c_str());
        if (const std::u16string* t = FirstText(d->FindChild("name"))) return String(t->c_str());
        return String(kInvalidTask);
    }
    String GetDescription() override {
        const std::u16string* t = FirstText(Child("description"));
        return t ? String(t->c_str()) : String();
    }
    bool SetDisplayName(const String& name) override {
        if (name == GetDisplayName()) return true;
        XmlElement* d = Child("display");
        if (!d) return false;
        // The name shown is the attribute when there is one: that is what
        // changes, else the text would change and the name shown not.
        if (d->HasAttribute("name")) {
            d->SetAttribute("name", name.ToU16());
        } else {
            if (d->texts.empty()) d->texts.emplace_back();
            d->texts[0] = name.ToU16();
        }
        return Save();
    }
    const XmlDocument* Load() override {
        if (document_) return document_.get();
        if (!folder_) return nullptr;
        std::unique_ptr<ri_file> in(folder_->OpenFile(file_name_.Buffer(), false));
        if (!in) {
            folder_->ResetError();
            return nullptr;
        }
        const int64_t size = in->GetSize();
        if (in->Failed() || size < 0 || size > (16 << 20)) return nullptr;
        std::string bytes(size_t(size), '\0');
        if (size) i_file::ReadExact(in.get(), bytes.data(), uint32_t(size));
        if (in->Failed()) return nullptr;
        MemoryByteSource source(bytes.data(), bytes.size());
        auto document = std::make_unique<XmlDocument>();
        int32_t line = 0, column = 0;
        if (!ParseXmlStream(*document, source, line, column) || !document->Root()) return nullptr;
        document_ = std::move(document);
        return document_.get();
    }
    bool Save() override {
        if (!document_ || !folder_) return false;
        StringByteSink sink;
        if (!XmlToText(*document_, sink, XmlFlags::Indent)) return false;
        return Tessarin::ReplaceFileIn(*folder_, file_name_.ToU16(), sink.Bytes());
    }
    String GetFileName() override { return file_name_; }
    String GetPath() override {
        if (!folder_) return String();
        std::unique_ptr<ri_file> in(folder_->OpenFile(file_name_.Buffer(), false));
        if (!in || !folder_->GetNativePath()) {
            folder_->ResetError();
            return String();
        }
        String path(folder_->GetNativePath());
        if (!path.endsWith(u"/")) path.append(u'/');
        path.append(file_name_);
        return path;
    }

private:
    static const MetaClass* TextMeta() { return InterfaceMetaClass<TextInterface>::Instance(); }
    XmlElement* Child(const char* name) {
        const XmlDocument* d = Load();
        return d && d->Root() ? d->Root()->FindChild(name) : nullptr;
    }

    std::shared_ptr<rio_dir> folder_;
    String file_name_;
    std::unique_ptr<XmlDocument> document_;
};

bool TaskBrowserItemText::GetText(uint32_t column, String& out, uint32_t flags) {
    switch (column) {
        case 0:
            out = item_->GetDisplayName();
            break;
        case 1:
        case 4:
            out = item_->GetDescription();
            break;
        case 5: {
            static const char16_t* const kStates[] = {nullptr, u"Failed", u"Running", u"Waiting"};
            const int32_t state = item_->GetState();
            if (state < 1 || state > 3) return false;
            out = String(kStates[state]);
            break;
        }
        default:
            return false;
    }
    if (flags & 1) {
        // More than one word: the first one and "...".
        std::unique_ptr<BreakIterator> words(BreakIterator::create(1));
        if (words) {
            words->SetText(out);
            words->Next();
            const int32_t end = words->IsValid() ? words->Position() : out.length();
            if (end > 0 && end < out.length()) {
                out.truncate(end);
                out.append(u"...");
            }
        }
    }
    return true;
}

class TaskBrowserIterator final : public Browser::Iterator {
public:
    TaskBrowserIterator(std::shared_ptr<rio_dir> folder, std::unique_ptr<i_dir::iterator> entries)
        : folder_(std::move(folder)), entries_(std::move(entries)) {}
    void StepBack() override {}
    void StepForward() override {
        if (!HasCurrent()) return;
        entries_->Next();
        current_ = {};
    }
    bool HasCurrent() const override { return entries_ && !entries_->Failed(); }
    AutoRef<BrowserItem> CurrentBrowserItem() override {
        if (!HasCurrent()) return {};
        if (!current_) {
            const char16_t* name = entries_->GetName();
            current_ = MakeTaskBrowserItem(folder_, String(name ? name : u""));
        }
        return AutoRef<BrowserItem>(current_.Get());
    }

private:
    std::shared_ptr<rio_dir> folder_;
    std::unique_ptr<i_dir::iterator> entries_;
    AutoRef<TaskBrowserItem> current_;
};

}  // namespace

AutoRef<TaskBrowserItem> MakeTaskBrowserItem(std::shared_ptr<rio_dir> folder,
                                             const String& file_name) {
    return AutoRef<TaskBrowserItem>(new TaskBrowserItemImpl(std::move(folder), file_name));
}

void TaskBrowserNotificationHandler::DirectoryChanged(i_dir* directory) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!browser_) return;
        browser_->Changed();
    }
    // The watcher rests after a report until it is asked again.
    if (directory) directory->ResumeWatching();
}

void TaskBrowserNotificationHandler::Detach() {
    std::lock_guard<std::mutex> hold(mutex_);
    browser_ = nullptr;
}

TaskBrowser::TaskBrowser(const String& folder_name) : folder_name_(folder_name) {}

TaskBrowser::TaskBrowser(std::shared_ptr<rio_dir> folder) : folder_(std::move(folder)) {}

TaskBrowser::~TaskBrowser() {
    ReleaseFolder();
}

std::shared_ptr<rio_dir> TaskBrowser::OpenFolder() {
    if (!folder_) {
        folder_.reset(folder_name_.isEmpty()
                          ? OpenScriptsFolder()
                          : OpenStorageFolder(nullptr, MessageString(Msg::MakerName), folder_name_,
                                              String(u"Scripts"), nullptr));
        if (folder_ && folder_->Failed()) folder_.reset();
    }
    if (folder_ && !handler_) {
        handler_ = new TaskBrowserNotificationHandler(this);
        folder_->Subscribe(handler_);
        folder_->ResetError();  // a folder that cannot be watched still lists
    }
    return folder_;
}

void TaskBrowser::ReleaseFolder() {
    if (handler_) {
        handler_->Detach();
        if (folder_) {
            folder_->Subscribe(nullptr);
            folder_->ResetError();
        }
        handler_->Release();
        handler_ = nullptr;
    }
    folder_.reset();
}

std::unique_ptr<InterfaceIterator> TaskBrowser::CreateIterator(Interface*) {
    std::shared_ptr<rio_dir> folder = OpenFolder();
    if (!folder) return nullptr;
    std::unique_ptr<i_dir::iterator> entries(folder->Iterate());
    if (!entries) {
        folder->ResetError();
        return nullptr;
    }
    return std::make_unique<TaskBrowserIterator>(folder, std::move(entries));
}

AutoRef<TaskBrowserItem> TaskBrowser::FindTask(const String& name) {
    for (int pass = 0; pass < 2; ++pass) {
        std::unique_ptr<InterfaceIterator> it = CreateIterator(nullptr);
        if (!it) return {};
        auto* tasks = static_cast<Browser::Iterator*>(it.get());
        for (; tasks->HasCurrent(); tasks->StepForward()) {
            AutoRef<TaskBrowserItem> task =
                QueryFrom<TaskBrowserItem>(tasks->CurrentBrowserItem().Get());
            if (!task) continue;
            // An empty identifier names nothing: such a task is found by its
            // display name only.
            const String key = pass == 0 ? task->GetId() : task->GetDisplayName();
            if (!key.isEmpty() && key == name) return task;
        }
    }
    return {};
}

}  // namespace Processor
