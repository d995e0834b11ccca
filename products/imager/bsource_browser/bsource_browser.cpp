#include "products/imager/bsource_browser/bsource_browser.h"

#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backup/file_writer/cd_archive_appender.h"
#include "file/control_codes.h"
#include "file/dir.h"
#include "file/mount/volume/share_access.h"
#include "file/posix_dir.h"
#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_backup_preview.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_file_dir_preview.h"
#include "fox_supp/fxq_logon_selector.h"
#include "processor/catalogue.h"
#include "products/imager/file_browsers/fxq_ts_file_browser.h"
#include "products/imager/wizards/location_icons.h"
#include "resizer/backup/volume_info.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_separator.h"

namespace {

namespace K = FXQFileKind;
constexpr int32_t kCategoryA = 143, kCategoryB = 144, kOther147 = 147;

// The credentials a share's listing may give once, on the worker that
// lists it; a refusal after them is not asked again.
thread_local const NetLogonRecord* tGiven = nullptr;

std::u16string Units(const FXString& s) {
    return std::u16string(s.str().getBuffer(), size_t(s.length()));
}

bool GiveStored(rio_dir* directory, const char16_t*) {
    const NetLogonRecord* r = tGiven;
    tGiven = nullptr;
    if (!r || !directory) return false;
    const std::u16string user = Units(r->user), password = Units(r->password);
    ShareCredentialsMessage m;
    m.user = user.c_str();
    m.password = password.c_str();
    directory->Control(&m);
    return true;
}

std::string NativeOf(i_dir* d) {
    const char16_t* p = d ? d->GetNativePath() : nullptr;
    return p ? Processor::String(p).ToUtf8() : std::string();
}

// Whether a native path lies in (or is) the folder of another; a folder
// without a native path holds nothing by path.
bool Inside(const std::string& path, const std::string& top) {
    if (top.empty() || path.size() < top.size() || path.compare(0, top.size(), top) != 0)
        return false;
    return path.size() == top.size() || top.back() == '/' || top.back() == '\\' ||
           path[top.size()] == '/' || path[top.size()] == '\\';
}

// A folder handle can be had for a name that is not there: it is a folder
// only when its own entry says so.
bool IsFolder(i_dir* d) {
    std::unique_ptr<i_dir::iterator> own(d->GetOwnEntry());
    return own && own->Succeeded() && int32_t(own->GetType()) >= K::Folder;
}

bool IsDriveCode(int32_t code) {
    return code >= K::Floppy && code <= K::UnknownDrive;
}

// The code of the directory an item lies in (-1 when unknown).
int32_t ContainerCode(const FXQFileBrowserItem* item) {
    i_dir* container = item->getContainer();
    if (!container) return -1;
    std::unique_ptr<i_dir::iterator> own(container->GetOwnEntry());
    return own && own->Succeeded() ? int32_t(own->GetType()) : -1;
}

class BackupSourceFileListRoot : public FXQFileBrowserItem {
    FXDECLARE(BackupSourceFileListRoot)
public:
    BackupSourceFileListRoot() : FXQFileBrowserItem(static_cast<i_dir*>(nullptr)) {}
    BackupSourceFileListRoot(const BackupSourceFileListRoot&) = default;
    FXQBrowserItem* clone() const override { return new BackupSourceFileListRoot(*this); }
    FXString getName() const override { return FXString(); }
    int32_t getRelation(const FXQBrowserItem* other) const override {
        return dynamic_cast<const BackupSourceFileListRoot*>(other) ? 1 : 2;
    }
};

class BackupSourceFileListItem : public FXQFileBrowserItem {
    FXDECLARE(BackupSourceFileListItem)
public:
    explicit BackupSourceFileListItem(i_dir* directory) : FXQFileBrowserItem(directory) {
        findLocalPath();
    }
    BackupSourceFileListItem(i_dir* container, i_dir::iterator* entry)
        : FXQFileBrowserItem(container, entry) {
        findLocalPath();
    }
    // An item of another tree taken over as it is (a drive, a file).
    explicit BackupSourceFileListItem(const FXQFileBrowserItem& foreign)
        : FXQFileBrowserItem(foreign) {
        findLocalPath();
    }
    BackupSourceFileListItem(const BackupSourceFileListItem& o)
        : FXQFileBrowserItem(o),
          local_(o.local_),
          logon_(o.logon_ ? std::make_unique<NetLogonRecord>(*o.logon_) : nullptr),
          parentCode_(o.parentCode_) {}

    FXQBrowserItem* clone() const override { return new BackupSourceFileListItem(*this); }
    FXQFileBrowserItem* makeFolderItem(i_dir* directory) const override {
        if (!directory) return new BackupSourceFileListItem(*this);
        auto* item = new BackupSourceFileListItem(directory);
        item->setOwner(getOwner());
        return item;
    }

    // The base comparison; failing that, the same folder through the local
    // directories (one folder through the network tree and a mounted path).
    int32_t getRelation(const FXQBrowserItem* other) const override {
        const int32_t r = FXQFileBrowserItem::getRelation(other);
        if (r != 0) return r;
        const auto* o = dynamic_cast<const BackupSourceFileListItem*>(other);
        if (!o || local_.empty() || o->local_.empty()) return 0;
        if (local_ == o->local_) return 1;
        const std::string inside = local_ == "/" ? local_ : local_ + "/";
        return o->local_.compare(0, inside.size(), inside) == 0 ? 2 : 0;
    }
    bool isSameItem(const FXQBrowserItem* other) const override { return getRelation(other) == 1; }

    void setLogon(const NetLogonRecord& r) {
        if (!logon_) logon_ = std::make_unique<NetLogonRecord>();
        *logon_ = r;
    }
    bool getLogon(NetLogonRecord& out) const {
        if (logon_) {
            out = *logon_;
            return true;
        }
        out.computer = getName();
        return false;
    }
    const std::string& localPath() const { return local_; }
    // The code of the item the listing found this one in (-1: unknown).
    int32_t parentCode() const { return parentCode_; }
    void setParentCode(int32_t code) { parentCode_ = code; }

private:
    // The native path of the item's place: the folder itself, or the file
    // inside its folder.
    void findLocalPath() {
        i_dir* d = isContainerKind() ? getDirectory() : getContainer();
        const char16_t* native = d ? d->GetNativePath() : nullptr;
        if (!native || !*native) return;
        std::string path = Processor::String(native).ToUtf8();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (!isContainerKind()) {
            std::string name;
            getName().str().toUTF8String(name);
            if (name.empty()) return;
            path = (path == "/" ? "" : path) + "/" + name;
        }
        local_ = path;
    }

    std::string local_;
    std::unique_ptr<NetLogonRecord> logon_;
    int32_t parentCode_ = -1;
};

// Hands out the source browser's own items for the folders of a foreign
// tree (the computer root the file browser built).
class BackupSourceFileWrapperIterator : public FXQBrowser::iterator {
public:
    BackupSourceFileWrapperIterator(FXQBrowser::iterator* wrapped, int32_t parentCode)
        : wrapped_(wrapped), parentCode_(parentCode) {}
    void hook() override { wrapped_->hook(); }
    void next() override {
        current_.reset();
        wrapped_->next();
    }
    bool hasMore() override { return wrapped_->hasMore(); }
    bool first() override {
        current_.reset();
        return wrapped_->first();
    }
    // Every file-browser item becomes one of the list's own, knowing what
    // it was found in; a folder of another tree is made again on its
    // directory.
    const FXQBrowserItem* current() override {
        if (!current_) {
            const FXQBrowserItem* c = wrapped_->current();
            const auto* f = dynamic_cast<const FXQFileBrowserItem*>(c);
            BackupSourceFileListItem* own = nullptr;
            if (const auto* mine = dynamic_cast<const BackupSourceFileListItem*>(f))
                own = new BackupSourceFileListItem(*mine);
            else if (f && f->storedKind() == K::Folder && f->getDirectory())
                own = new BackupSourceFileListItem(f->getDirectory());
            else if (f)
                own = new BackupSourceFileListItem(*f);
            if (own) {
                own->setOwner(f->getOwner());
                own->setParentCode(parentCode_);
                current_.reset(own);
            } else if (c) {
                current_.reset(c->clone());
            }
        }
        return current_.get();
    }
    const FXQBrowserItem* currentItem() override { return current(); }

private:
    std::unique_ptr<FXQBrowser::iterator> wrapped_;
    std::unique_ptr<FXQBrowserItem> current_;
    int32_t parentCode_;
};

class BackupSourceFileList : public FXQTSFileBrowser {
public:
    BackupSourceFileList(i_dir* root, FXQorvaneApp* app, FXObject* target, uint32_t message,
                         uint32_t flags)
        : FXQTSFileBrowser(root, app, target, message), flags_(flags) {
        // Image archives among the sources show the archive picture and,
        // beside the tree, what the archive holds.
        const char16_t* extension = Processor::MessageText(297);
        archiveIcon_ = std::make_unique<LocationIcons>(app, LocationPicture::Archive);
        FXQFileType archives;
        archives.pattern = FXString(u"*") + FXString(extension && *extension ? extension : u".qar");
        archives.icon = archives.openIcon = archiveIcon_->get(0);
        archives.preview = &FXQBackupFilePreview::create;
        addFileType(archives);
        if (!getRoot()) {
            BackupSourceFileListRoot r;
            setRoot(&r);
        }
    }

    bool isCheckable(const FXQBrowserItem* item) override {
        if (dynamic_cast<const BackupSourceFileListRoot*>(item)) return false;
        const auto* f = dynamic_cast<const FXQFileBrowserItem*>(item);
        if (!f) return FXQTSFileBrowser::isCheckable(item);
        const int32_t code = f->storedKind() == K::Unread ? f->getKind() : f->storedKind();
        if (code == 1 || code == K::SymLink || code == K::Shortcut || IsDriveCode(code) ||
            code == K::Share || code == kCategoryA || code == kCategoryB || code == kOther147)
            return true;
        if (code == K::Folder && !f->getDirectory()) return false;
        if (code != K::Regular && code != K::Folder) return false;
        const std::u16string name(f->getName().str().getBuffer(), size_t(f->getName().length()));
        const auto* mine = dynamic_cast<const BackupSourceFileListItem*>(f);
        const int32_t parent =
            mine && mine->parentCode() >= 0 ? mine->parentCode() : ContainerCode(f);
        return !resizer::IsSkippedSystemFile(name.c_str(), IsDriveCode(parent));
    }

    void setItemInSet(uint32_t index, const FXQBrowserItem* item, bool on, bool notify) override {
        if (index == SetChecked && on && (flags_ & BackupSourceFlags::kAccessTest)) {
            const auto* f = dynamic_cast<const FXQFileBrowserItem*>(item);
            const int32_t code = f ? f->storedKind() : 0;
            if (f && (code == K::NetworkDrive || code == K::Share) && !canList(f)) return;
        }
        FXQTSFileBrowser::setItemInSet(index, item, on, notify);
    }

    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t flags) override {
        iterator* own = FXQTSFileBrowser::newIterator(item, table, flags);
        const auto* f = dynamic_cast<const FXQFileBrowserItem*>(item);
        if (!own || !f || dynamic_cast<const BackupSourceFileListRoot*>(item)) return own;
        return new BackupSourceFileWrapperIterator(own, f->getKind());
    }

    FXQPreviewFactory getPreviewFactory(const FXQBrowserItem* item) override;

    FXString getDisplayText(const FXQBrowserItem* item) override {
        if (dynamic_cast<const BackupSourceFileListRoot*>(item)) return FXString();
        return FXQTSFileBrowser::getDisplayText(item);
    }

    // The item that stands for a path: a child of the root named so, or
    // the folder or entry at that path inside a child. Only what lies
    // inside the child's own folder counts. The caller owns the answer.
    FXQBrowserItem* findForPath(const FXString& path) {
        const std::u16string wanted = Units(path);
        if (wanted.empty() || !getRoot()) return nullptr;
        std::unique_ptr<iterator> it(createChildIterator(getRoot(), 1));
        for (; it && it->hasMore(); it->next()) {
            const auto* child = dynamic_cast<const FXQFileBrowserItem*>(it->current());
            if (!child) continue;
            if (Units(getDisplayText(child)) == wanted || Units(child->getName()) == wanted)
                return child->clone();
            i_dir* d = child->getDirectory();
            if (!d) continue;
            const std::string top = NativeOf(d);
            std::unique_ptr<i_dir> sub(d->OpenDirectory(wanted.c_str()));
            if (sub && sub->Succeeded() && IsFolder(sub.get()) && Inside(NativeOf(sub.get()), top))
                return child->makeFolderItem(sub.get());
            d->ResetError();
            // The folder that holds the last component, then the entry.
            std::u16string cut = wanted;
            while (!cut.empty() && (cut.back() == u'/' || cut.back() == u'\\')) cut.pop_back();
            const char16_t* rest = cut.c_str();
            std::unique_ptr<i_dir> holder(d->OpenPathDirectory(&rest));
            if (!holder || !holder->Succeeded() || !Inside(NativeOf(holder.get()), top) || !*rest) {
                d->ResetError();
                continue;
            }
            std::unique_ptr<i_dir::iterator> entry(holder->FindEntry(rest));
            if (!entry || !entry->Succeeded()) continue;
            std::unique_ptr<FXQFileBrowserItem> folder(child->makeFolderItem(holder.get()));
            if (folder) return folder->makeChild(entry.get());
        }
        return nullptr;
    }

    // False (nothing stored) for an item that cannot hold credentials, such
    // as the root.
    bool setItemLogon(const FXQBrowserItem* item, const NetLogonRecord& record) {
        if (!dynamic_cast<const BackupSourceFileListItem*>(item)) return false;
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& m : logons_)
            if (m->isSameItem(item)) {
                auto* s = dynamic_cast<BackupSourceFileListItem*>(m.get());
                if (!s) return false;
                s->setLogon(record);
                return true;
            }
        std::unique_ptr<FXQBrowserItem> copy(item->clone());
        auto* s = dynamic_cast<BackupSourceFileListItem*>(copy.get());
        if (!s) return false;
        s->setLogon(record);
        logons_.push_back(std::move(copy));
        return true;
    }
    bool getItemLogon(const FXQBrowserItem* item, NetLogonRecord& out) {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& m : logons_)
            if (m->isSameItem(item)) {
                auto* s = dynamic_cast<BackupSourceFileListItem*>(m.get());
                return s && s->getLogon(out);
            }
        return false;
    }
    // The member that contains the item most closely.
    bool getNearestLogon(const FXQBrowserItem* item, NetLogonRecord& out) {
        std::lock_guard<std::mutex> hold(lock_);
        const FXQBrowserItem* found = nullptr;
        for (auto& m : logons_)
            if (m->getRelation(item) == 2 && (!found || found->getRelation(m.get()) == 2))
                found = m.get();
        const auto* s = dynamic_cast<const BackupSourceFileListItem*>(found);
        return s && s->getLogon(out);
    }

private:
    struct ListJob {
        i_dir* directory = nullptr;
        bool listed = false;
        bool stored = false;
        NetLogonRecord logon;
    };
    // Lists on the worker; a refusal gets the stored credentials once, and
    // never a question to the user.
    static int32_t List(void* argument) {
        auto* job = static_cast<ListJob*>(argument);
        tGiven = job->stored ? &job->logon : nullptr;
        const ShareAccessHandler previous = SetShareAccessHandler(&GiveStored, false);
        std::unique_ptr<i_dir::iterator> it(job->directory->Iterate());
        job->listed = it && it->Succeeded();
        SetShareAccessHandler(previous, false);
        tGiven = nullptr;
        return 0;
    }
    // Whether the share's entries can be listed (asked on a worker).
    bool canList(const FXQFileBrowserItem* share) {
        i_dir* d = share->getDirectory();
        if (!d) return false;
        ListJob job;
        job.directory = d;
        job.stored = getItemLogon(share, job.logon) || getNearestLogon(share, job.logon);
        FXQorvaneApp* app = FXQorvaneApp::instance();
        if (app) {
            // The wait cursor shows while the GUI goes on meanwhile.
            AppBusyGuard busy(app);
            app->executeAsync(&List, &job);
        } else {
            List(&job);
        }
        return job.listed;
    }

    uint32_t flags_;
    std::unique_ptr<LocationIcons> archiveIcon_;
    std::mutex lock_;
    std::vector<std::unique_ptr<FXQBrowserItem>> logons_;
};

// The credentials of a host or share, entered beside the tree: a check
// button tells whether they are required, and only then can the selector's
// user name and password be typed. What is typed goes to the item's logon
// record only.
class NetShareLogonPreview : public FXQFileDirPreview {
    FXDECLARE(NetShareLogonPreview)
public:
    enum : uint32_t { RequiredId = 64 };

    NetShareLogonPreview(FXWindow* parent, FXQBrowser* browser)
        : FXQFileDirPreview(parent, browser), owner_(dynamic_cast<BackupSourceFileList*>(browser)) {
        new FXHorizontalSeparator(this, RULE_GROOVE | HINT_FILL_X);
        const char16_t* t = Processor::MessageText(742);
        requiredButton_ = new FXCheckButton(
            this, FXString(t && *t ? t : u"User name and password are &required:"), this,
            RequiredId);
        selector_ = new FXQLogonSelector(this, dynamic_cast<FXQFileBrowser*>(browser), nullptr, 0,
                                         FXQLogonSelector::NoComputerRow | HINT_FILL_X);
        applyRequired();
    }
    ~NetShareLogonPreview() override { storeLogon(); }
    static FXQPreview* create(FXWindow* parent, FXQBrowser* browser) {
        return new NetShareLogonPreview(parent, browser);
    }

    void showItem(const FXQBrowserItem* item) override {
        storeLogon();
        FXQFileDirPreview::showItem(item);
        const auto* s = dynamic_cast<const BackupSourceFileListItem*>(item);
        if (!s || !owner_) {
            selector_->hide();
            recalc();
            return;
        }
        current_.reset(s->clone());
        NetLogonRecord r;
        const bool stored = owner_->getItemLogon(item, r);
        if (!stored) r.computer = s->getName();
        FXQLogonRecord shown;
        shown.computer = Processor::String(r.computer.str());
        shown.user = Processor::String(r.user.str());
        shown.password = Processor::String(r.password.str());
        shown.flags = r.flags;
        selector_->setLogon(shown, !stored);
        selector_->show();
        // The item's own choice comes back with its record.
        required_ = (r.flags & NetLogonRecord::kRequired) != 0;
        applyRequired();
        recalc();
    }

    // The check button: data non-zero when it is checked.
    int32_t onCmdRequired(FXObject*, FXSelector, void* data) {
        required_ = data != nullptr;
        applyRequired();
        // The selector's own flags say it too (its options command: 0 sets
        // the bit, 1 clears it), so what it hands back agrees.
        selector_->handleMessage(this, FXSEL(MsgCommand, FXQLogonSelector::OptionsId),
                                 required_ ? nullptr : reinterpret_cast<void*>(intptr_t(1)));
        return 0;
    }
    // The button shows the required flag.
    int32_t onUpdRequired(FXObject* sender, FXSelector, void*) {
        return sender->handleMessage(
            this, FXSEL(MsgCommand, required_ ? FXWindow::Check : FXWindow::Uncheck), nullptr);
    }

    bool required() const { return required_; }

protected:
    NetShareLogonPreview() = default;

private:
    // Enables the selector (with its user name and password fields) only
    // when credentials are required.
    void applyRequired() {
        if (required_)
            selector_->enable();
        else
            selector_->disable();
    }
    void storeLogon() {
        if (!current_ || !owner_) return;
        FXQLogonRecord typed;
        selector_->getLogon(typed);
        NetLogonRecord r;
        r.computer = FXString(typed.computer);
        r.user = FXString(typed.user);
        r.password = FXString(typed.password);
        r.flags = typed.flags;
        // The selector keeps the user name in its history and refuses what
        // it cannot take; the password stays in the record.
        if (selector_->handleMessage(this, FXSEL(MsgCommand, FXQLogonSelector::OkId), nullptr)) {
            r.flags = required_ ? (r.flags | NetLogonRecord::kRequired)
                                : (r.flags & ~NetLogonRecord::kRequired);
            owner_->setItemLogon(current_.get(), r);
        }
        current_.reset();
    }

    BackupSourceFileList* owner_ = nullptr;
    FXCheckButton* requiredButton_ = nullptr;
    FXQLogonSelector* selector_ = nullptr;
    // The preview's other members (none in use).
    uint32_t reserved_ = 0;
    bool required_ = false;
    std::unique_ptr<FXQBrowserItem> current_;
};

const FXMapEntry kNetShareLogonPreviewMap[] = {
    FXMAPFUNC(MsgCommand, NetShareLogonPreview::RequiredId, NetShareLogonPreview, onCmdRequired),
    FXMAPFUNC(MsgUpdate, NetShareLogonPreview::RequiredId, NetShareLogonPreview, onUpdRequired),
};

}  // namespace

FXIMPLEMENT_ABSTRACT(BackupSourceFileListRoot, FXQFileBrowserItem, nullptr, 0)
FXIMPLEMENT_ABSTRACT(BackupSourceFileListItem, FXQFileBrowserItem, nullptr, 0)
FXIMPLEMENT_ABSTRACT(NetShareLogonPreview, FXQFileDirPreview, kNetShareLogonPreviewMap,
                     std::size(kNetShareLogonPreviewMap))

FXQPreviewFactory BackupSourceFileList::getPreviewFactory(const FXQBrowserItem* item) {
    const auto* f = dynamic_cast<const FXQFileBrowserItem*>(item);
    if (f && (flags_ & BackupSourceFlags::kLogonPreviews)) {
        const int32_t code = f->getKind();
        if (code == K::NetComputer || code == K::Share || code == K::NetworkDrive)
            return &NetShareLogonPreview::create;
    }
    return FXQTSFileBrowser::getPreviewFactory(item);
}

FXQPreview* CreateNetShareLogonPreview(FXWindow* parent, FXQBrowser* browser) {
    return NetShareLogonPreview::create(parent, browser);
}

FXQBrowserRef CreateBackupSourceBrowser(FXQorvaneApp* app, FXObject* target, uint32_t message,
                                        uint32_t flags, i_dir* root) {
    if (!root) root = backupmedia::GetMountRootDirectory();
    return FXQBrowserRef(new BackupSourceFileList(root, app, target, message, flags));
}

bool GetSourceItemLogon(FXQBrowser* browser, const FXQBrowserItem* item, NetLogonRecord& out) {
    auto* b = dynamic_cast<BackupSourceFileList*>(browser);
    if (!b || !item) return false;
    return b->getItemLogon(item, out) || b->getNearestLogon(item, out);
}

FXQBrowserItem* FindSourceItemForPath(FXQBrowser* browser, const FXString& path) {
    auto* b = dynamic_cast<BackupSourceFileList*>(browser);
    return b ? b->findForPath(path) : nullptr;
}

bool SetSourceItemLogon(FXQBrowser* browser, const FXQBrowserItem* item,
                        const NetLogonRecord& record) {
    auto* b = dynamic_cast<BackupSourceFileList*>(browser);
    return b && item && b->setItemLogon(item, record);
}
