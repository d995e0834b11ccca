/*
 * Opens, creates and appends to archives, keeping one password lock in front of the pits.
 * CreatorImpl starts the first pit of a new output; EssenceImpl owns the depository and the lock;
 * ArchiverImpl passes reading calls to an EssenceImpl of its own and adds the append. Backups,
 * restores, clones and checks are just prepared here: the caller receives an object and runs it.
 * The lock is set on opening and by SetPassword, so a locked archive needs a matching password
 * before pits can be read or appended. An append gathers what it needs from the old pits first and
 * then cuts and positions the file.
 */
#include "archive/essence.h"

#include "archive/backup_walk.h"
#include "archive/clone.h"
#include "archive/errors.h"

#include "file/control_codes.h"
#include "processor/errors_runtime.h"

namespace Archive {

namespace {

Common::Error LockedError(uint64_t where) {
    return Common::Error(where, Processor::Err::AccessDenied);
}

// The comment and password are read when StartBackup runs, so SetComment has to come before it; a
// later call does not reach a pit already started.
class CreatorImpl final : public Creator {
public:
    CreatorImpl(o_file* output, PasswordRecord password)
        : output_(output), password_(std::move(password)) {}
    std::unique_ptr<Backuper> StartBackup(i_dir* source, uint32_t options,
                                          BackupCallback* callback) override {
        // The first pit has number 0 and starts at offset 0. PitData gets no base, so its tree is
        // empty and the backup has no earlier items to compare with. The header position stays 0
        // until the header section is written.
        auto pit = std::make_unique<PitData>(
            PitHeader(comment_, password_.password, 0, 0, 0, 2, password_.compression));
        return std::make_unique<Backuper>(output_, source, std::move(pit), 0, 0,
                                          DeflateLevel(password_.compression), options, callback);
    }
    void SetComment(const std::u16string& comment) override { comment_ = comment; }

private:
    o_file* output_;
    PasswordRecord password_;
    std::u16string comment_;
};

// Holds the lock for reading. The depository stays usable behind it, so each method that hands out
// pits or their data tests locked_ itself.
class EssenceImpl final : public Essence {
public:
    EssenceImpl(ri_file* archive, Common::Error& error) : depository_(archive, error) {
        // When this first password matches, the archive can be used without a call to SetPassword.
        // If opening failed or there is no pit, locked_ keeps its initial true.
        if (!error && depository_.HasPit()) locked_ = !depository_.CheckPassword(u"");
    }
    // There is no lock test here: an archive can be verified without its password.
    std::unique_ptr<Verifier> CreateVerifier(Progress* sink) override {
        return std::make_unique<Verifier>(depository_.File(), sink);
    }
    std::unique_ptr<Cloner> CreateCloner(o_file* output, const PasswordRecord& password,
                                         const std::vector<uint32_t>& selection,
                                         BackupCallback* callback) override {
        if (locked_) return nullptr;
        return std::make_unique<Cloner>(&depository_, depository_.File(), output, password,
                                        selection, callback);
    }
    // The result replaces the old state, so a wrong password locks an archive that was already
    // unlocked.
    bool SetPassword(const std::u16string& password) override {
        locked_ = !depository_.CheckPassword(password);
        return !locked_;
    }
    std::unique_ptr<Restorer> CreateRestorer(uint32_t index, rio_dir* target, uint32_t options,
                                             i_dir* selection, RestoreCallback* callback) override {
        return CreateRestorerBelow(index, {}, target, options, selection, callback);
    }
    // Walks down one level of the item tree for each name in folder, then restores what lies below
    // the slot reached. With {a, b} it finds a under the root and b under a. An empty list leaves
    // root at the top, which is how CreateRestorer gets the whole pit. The causes of failure are
    // not told apart: the caller gets an empty pointer for each of them.
    std::unique_ptr<Restorer> CreateRestorerBelow(uint32_t index,
                                                  const std::vector<std::u16string>& folder,
                                                  rio_dir* target, uint32_t options,
                                                  i_dir* selection,
                                                  RestoreCallback* callback) override {
        if (locked_) return nullptr;
        Common::Error e;
        PitImpl* pit = depository_.GetPit(index, e);
        if (!pit) return nullptr;
        // A damaged item tree would restore only part of the pit.
        if (pit->Data().LoadError()) return nullptr;
        const Header::Slot* root = &pit->Root();
        for (const std::u16string& name : folder) {
            const Header::Slot* next = nullptr;
            // Names must match exactly. Absent items still have slots in the tree, so the state is
            // tested as well, or a folder that this pit does not contain could be entered. The
            // loop does not stop at a match: among several, the last one counts.
            for (const auto& child : root->Children())
                if (child->name == name && child->file_type == FileType::Directory &&
                    child->state != ItemState::Absent && child->state != ItemState::AbsentBefore)
                    next = child.get();
            if (!next) return nullptr;
            root = next;
        }
        // Pits of different versions can share one file, so the restorer is told the version of
        // this pit.
        const Version version = pit->Data().Header().version;
        if (selection)
            return std::make_unique<Restorer>(version, *root, depository_.File(), target, options,
                                              selection, callback);
        return std::make_unique<Restorer>(version, *root, depository_.File(), target, options,
                                          callback);
    }
    Common::Error PitCount(uint32_t& count) override {
        // Cleared before the lock test, so a refused caller still finds a defined value.
        count = 0;
        if (locked_) return LockedError(COMMON_HERE);
        count = depository_.PitCount();
        return Common::Error();
    }
    Common::Error GetPit(uint32_t index, Pit*& pit) override {
        pit = nullptr;
        if (locked_) return LockedError(COMMON_HERE);
        Common::Error e;
        pit = depository_.GetPit(index, e);
        return e;
    }
    bool Locked() const { return locked_; }
    Depository& GetDepository() { return depository_; }

private:
    Depository depository_;
    bool locked_ = true;
};

// The password passed in goes into the headers of new pits; it is not tried on the archive. Unless
// opening already unlocked it, SetPassword must succeed before StartBackup gives a backuper.
class ArchiverImpl final : public Archiver {
public:
    ArchiverImpl(rio_file* archive, PasswordRecord password, uint32_t mode, Common::Error& error)
        : essence_(archive, error), mode_(mode), password_(std::move(password)), file_(archive) {}

    std::unique_ptr<Verifier> CreateVerifier(Progress* sink) override {
        return essence_.CreateVerifier(sink);
    }
    std::unique_ptr<Cloner> CreateCloner(o_file* output, const PasswordRecord& password,
                                         const std::vector<uint32_t>& selection,
                                         BackupCallback* callback) override {
        return essence_.CreateCloner(output, password, selection, callback);
    }
    bool SetPassword(const std::u16string& password) override {
        const bool matched = essence_.SetPassword(password);
        // A matched password replaces the one from the constructor, so the next pit is written
        // with the password that opened the archive. A wrong one leaves it unchanged.
        if (matched) password_.password = password;
        return matched;
    }
    std::unique_ptr<Restorer> CreateRestorer(uint32_t index, rio_dir* target, uint32_t options,
                                             i_dir* selection, RestoreCallback* callback) override {
        return essence_.CreateRestorer(index, target, options, selection, callback);
    }
    std::unique_ptr<Restorer> CreateRestorerBelow(uint32_t index,
                                                  const std::vector<std::u16string>& folder,
                                                  rio_dir* target, uint32_t options,
                                                  i_dir* selection,
                                                  RestoreCallback* callback) override {
        return essence_.CreateRestorerBelow(index, folder, target, options, selection, callback);
    }
    Common::Error PitCount(uint32_t& count) override { return essence_.PitCount(count); }
    Common::Error GetPit(uint32_t index, Pit*& pit) override { return essence_.GetPit(index, pit); }
    void SetComment(const std::u16string& comment) override { comment_ = comment; }
    bool HasPit() { return essence_.GetDepository().HasPit(); }

    // Base tree, earlier headers and end offset are taken before the file is changed. The
    // backuper's pit points to earlier_, which must stay unchanged until the header section is
    // written.
    std::unique_ptr<Backuper> StartBackup(i_dir* source, uint32_t options,
                                          BackupCallback* callback) override {
        if (essence_.Locked()) return nullptr;
        Depository& depository = essence_.GetDepository();
        PitImpl* newest = depository.Newest();
        if (!newest) return nullptr;
        Common::Error e;
        // With pits 0 to 3, a differential backup compares with pit 0 and any other mode with pit
        // 3. If pit 0 cannot be loaded, the newest serves as base. The new pit gets number 4
        // either way.
        PitImpl* base = mode_ == BackupMode::Differential ? depository.GetPit(0, e) : newest;
        if (!base) base = newest;
        // Every earlier header is repeated in the new pit's section; without
        // them the pit is still found through the trailers.
        if (Answered([&] { depository.Headers(earlier_); })) earlier_.clear();
        // The new pit starts behind the last complete one, whatever a
        // failed append left after it.
        const uint64_t end = depository.End();
        PitHeader header(comment_, password_.password, 0, end, newest->GetPitNumber() + 1, mode_,
                         password_.compression);
        // The base tree is copied in full, so the backup can change its items without touching the
        // pit held by the depository.
        auto pit = std::make_unique<PitData>(base->Root(), std::move(header),
                                             earlier_.empty() ? nullptr : &earlier_);
        // Streams keep their error state, and an error left from reading would otherwise still
        // stand when the file is cut and positioned.
        file_->ResetError();
        // Bytes left behind the end could outlast a short append. With end 900 and size 1000, a
        // new pit of 50 bytes would finish at 950 and its trailer would not be the last bytes of
        // the file.
        if (uint64_t(file_->GetSize()) > end) file_->SetSize(int64_t(end));
        file_->SeekSet(int64_t(end));
        file_->ResetError();
        WritePaddingMessage padding;
        file_->Control(&padding);
        file_->TakeError();
        // Padding moves the offset where writing begins but not the start of the pit. With end 900
        // and 124 bytes of padding, the backuper gets 1024 and 900, and the header above already
        // holds 900.
        return std::make_unique<Backuper>(file_, source, std::move(pit), end + padding.written, end,
                                          DeflateLevel(password_.compression), options, callback);
    }

private:
    EssenceImpl essence_;
    uint32_t mode_;
    PasswordRecord password_;
    rio_file* file_;
    std::u16string comment_;
    // Kept as a member because PitData stores a pointer to the vector, not a copy.
    std::vector<PitHeader> earlier_;
};

}  // namespace

std::unique_ptr<Cloner> Essence::CreateCloner(o_file*, const PasswordRecord&,
                                              const std::vector<uint32_t>&, BackupCallback*) {
    return nullptr;
}

// Settings 0 and 1 give level 0, 2 gives 1, 10 and above give 9. Raising the setting to 1 before
// subtracting keeps an unsigned 0 from wrapping round and ending up as level 9.
int DeflateLevel(uint32_t compression) {
    const uint32_t level = (compression > 1 ? compression : 1) - 1;
    return int(level > 9 ? 9 : level);
}

std::unique_ptr<Creator> CreateCreator(o_file* output, const PasswordRecord& password,
                                       Common::Error* error) {
    if (error) error->Reset();
    return std::make_unique<CreatorImpl>(output, password);
}

// Uses an error of its own, so the caller may pass null. A caller that does so cannot tell a file
// without pits from a damaged one.
std::unique_ptr<Essence> CreateEssence(ri_file* archive, Common::Error* error) {
    Common::Error e;
    auto essence = std::make_unique<EssenceImpl>(archive, e);
    if (error) *error = e;
    if (e || !essence->GetDepository().HasPit()) return nullptr;
    return essence;
}

std::unique_ptr<Archiver> CreateArchiver(rio_file* archive, const PasswordRecord& password,
                                         uint32_t mode, Common::Error* error) {
    Common::Error e;
    auto archiver = std::make_unique<ArchiverImpl>(archive, password, mode, e);
    if (error) *error = e;
    if (e) return nullptr;
    if (!archiver->HasPit()) return nullptr;
    return archiver;
}

}  // namespace Archive
