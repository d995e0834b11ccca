#include <mspack.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/name_utils.h"
#include "file/target_path.h"
#include "migrend/impl/driver_sources.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/inf.h"
#include "migrend/impl/inf_processor.h"
#include "migrend/impl/text_compare.h"
#include "migrend/impl/win_sources.h"
#include "processor/string.h"
#include "processor/trace_message.h"
#include "processor/utf8.h"
#include "processor/utilities_number_text.h"

namespace Migrend {
namespace {

constexpr uint32_t kBlock = 32768;

void Trace(int32_t level, uint32_t code, const char16_t* pattern,
           std::initializer_list<std::u16string_view> args) {
    std::vector<Processor::Variant> values;
    for (std::u16string_view a : args)
        values.push_back(
            Processor::Variant::FromString(Processor::String(a.data(), int32_t(a.size()))));
    Processor::TraceMessage(level, kTraceModule, code, Processor::String(pattern), values.data(),
                            uint32_t(values.size()));
}

bool PlainName(std::u16string_view name) {
    std::u16string z(name);
    return !z.empty() && is_confined_entry_name(z.c_str()) &&
           z.find_first_of(u"/\\:") == std::u16string::npos;
}

bool HasEntry(i_dir* folder, std::u16string_view name) {
    if (!folder) return false;
    bool found = TargetPath::FindName(folder, name).has_value();
    folder->ResetError();
    return found;
}

// The names beside a destination: the file being written, and the place of
// the file it replaces while the candidate is installed.
std::u16string TempName(std::u16string_view name) {
    return u"~" + std::u16string(name) + u".new";
}
std::u16string KeptName(std::u16string_view name) {
    return u"~" + std::u16string(name) + u".old";
}

// Moves a completely written temporary file over the destination; the file
// it replaces is kept under its kept name (in the journal) or removed.
Common::Error Publish(rio_dir* folder, std::u16string_view name, CopyJournal* journal) {
    const std::u16string temp = TempName(name);
    const std::u16string kept = KeptName(name);
    std::optional<std::u16string> existing = TargetPath::FindName(folder, name);
    folder->ResetError();
    std::u16string kept_used;
    const bool recorded = journal && journal->Has(folder, name);
    if (existing) {
        if (recorded) {
            // The candidate's own earlier copy; the original is kept already.
            folder->RemoveFile(existing->c_str());
        } else {
            if (HasEntry(folder, kept)) {
                folder->RemoveFile(kept.c_str());  // left over by an earlier run
                folder->ResetError();
            }
            folder->Rename(existing->c_str(), kept.c_str());
            kept_used = kept;
        }
        if (folder->Failed()) {
            Common::Error e = folder->TakeError();
            folder->RemoveFile(temp.c_str());
            folder->ResetError();
            return e;
        }
    }
    folder->Rename(temp.c_str(), std::u16string(existing ? *existing : name).c_str());
    if (folder->Failed()) {
        Common::Error e = folder->TakeError();
        folder->RemoveFile(temp.c_str());
        if (!kept_used.empty()) folder->Rename(kept.c_str(), existing->c_str());
        folder->ResetError();
        return e;
    }
    if (journal) {
        journal->Record(folder, existing ? *existing : name, kept_used);
    } else if (!kept_used.empty()) {
        folder->RemoveFile(kept.c_str());
        folder->ResetError();
    }
    return {};
}

// The source stream copied into a temporary file of the destination folder,
// then published. On failure the temporary file is removed and the old file
// stays.
Common::Error CopyStream(i_file* in, rio_dir* folder, std::u16string_view name,
                         CopyJournal* journal) {
    const std::u16string temp = TempName(name);
    std::unique_ptr<rio_file> out(folder->CreateFile(temp.c_str(), false, nullptr));
    if (!out) {
        Common::Error e = folder->TakeError();
        folder->RemoveFile(temp.c_str());
        folder->ResetError();
        return e ? e : Common::Error(COMMON_HERE, FileErr::MissingSection);
    }
    std::vector<uint8_t> buffer(kBlock);
    Common::Error result;
    for (;;) {
        uint32_t got = 0;
        in->Read(buffer.data(), kBlock, got);
        if (in->Failed()) {
            result = in->Error();
            break;
        }
        if (got == 0) break;
        o_file::WriteExact(out.get(), buffer.data(), got);
        if (out->Failed()) {
            result = out->Error();
            break;
        }
    }
    if (!result) {
        out->Flush();
        if (out->Failed()) result = out->Error();
    }
    out.reset();
    if (result) {
        folder->RemoveFile(temp.c_str());
        folder->ResetError();
        return result;
    }
    return Publish(folder, name, journal);
}

Common::Error CopyFromDirectory(i_dir* source, std::u16string_view name, rio_dir* destination,
                                std::u16string_view output, CopyJournal* journal) {
    if (!source) return Common::Error(COMMON_HERE, FileErr::MissingSection);
    std::unique_ptr<si_file> in = TargetPath::OpenFile(source, name);
    if (!in) {
        source->ResetError();
        return Common::Error(COMMON_HERE, FileErr::NotFound);
    }
    return CopyStream(in.get(), destination, output, journal);
}

// The source folders for a file: the driver's disk folders and
// subdirectories first, then the starting folder. Every path comes from the
// INF and is opened through the path opener.
std::vector<std::unique_ptr<i_dir>> CandidateDirs(i_dir* start, const DriverSources* driver,
                                                  std::u16string_view platform,
                                                  std::u16string_view name) {
    std::vector<std::unique_ptr<i_dir>> front;
    if (driver && start) {
        for (int64_t i = 0; i < driver->GetCount(); ++i) {
            const SourceFileInfo* r = driver->GetAt(i);
            if (!r || !EqualIgnoringCase(r->name, name)) continue;
            if (!r->platform.empty() && !EqualIgnoringCase(r->platform, platform)) continue;
            std::unique_ptr<i_dir> disk;
            if (!r->disk.path.empty()) {
                disk = TargetPath::OpenDirectory(start, r->disk.path);
                start->ResetError();
            }
            i_dir* base = disk ? disk.get() : start;
            std::unique_ptr<i_dir> sub;
            if (!r->subdirectory.empty()) {
                sub = TargetPath::OpenDirectory(base, r->subdirectory);
                base->ResetError();
            }
            if (disk) front.insert(front.begin(), std::move(disk));
            if (sub) front.insert(front.begin(), std::move(sub));
        }
    }
    if (start) {
        std::unique_ptr<i_dir> again(ReopenDirectory(start));
        if (again) front.push_back(std::move(again));
    }
    return front;
}

// The cabinet decompressor's I/O over the program's folders.
struct BridgeFile {
    int kind = 0;  // 1 read, 0 write
    std::unique_ptr<ri_file> in;
    std::unique_ptr<rio_file> out;
};

struct Bridge {
    mspack_system sys;
    i_dir* read_dir = nullptr;
    rio_dir* write_dir = nullptr;
};

mspack_file* BridgeOpen(mspack_system* self, const char* filename, int mode) {
    Bridge* b = reinterpret_cast<Bridge*>(self);
    std::u16string name = Processor::String::FromUtf8(filename).ToU16();
    auto f = std::make_unique<BridgeFile>();
    if (mode == MSPACK_SYS_OPEN_READ) {
        if (!b->read_dir) return nullptr;
        std::unique_ptr<si_file> s = TargetPath::OpenFile(b->read_dir, name);
        b->read_dir->ResetError();
        ri_file* r = dynamic_cast<ri_file*>(s.get());
        if (!r) return nullptr;
        s.release();
        f->in.reset(r);
        f->kind = 1;
    } else if (mode == MSPACK_SYS_OPEN_WRITE) {
        if (!b->write_dir || !PlainName(name)) return nullptr;
        f->out.reset(b->write_dir->CreateFile(name.c_str(), false, nullptr));
        if (!f->out) {
            b->write_dir->ResetError();
            return nullptr;
        }
        f->kind = 0;
    } else {
        return nullptr;
    }
    return reinterpret_cast<mspack_file*>(f.release());
}

void BridgeClose(mspack_file* file) {
    delete reinterpret_cast<BridgeFile*>(file);
}

int BridgeRead(mspack_file* file, void* buffer, int bytes) {
    BridgeFile* f = reinterpret_cast<BridgeFile*>(file);
    if (!f || f->kind != 1 || bytes < 1) return -1;
    uint32_t total = 0;
    while (total < uint32_t(bytes)) {
        uint32_t got = 0;
        f->in->Read(static_cast<uint8_t*>(buffer) + total, uint32_t(bytes) - total, got);
        if (f->in->Failed()) return -1;
        if (got == 0) break;
        total += got;
    }
    return int(total);
}

int BridgeWrite(mspack_file* file, void* buffer, int bytes) {
    BridgeFile* f = reinterpret_cast<BridgeFile*>(file);
    if (!f || f->kind != 0 || bytes < 0) return -1;
    if (bytes == 0) return 0;
    o_file::WriteExact(f->out.get(), buffer, uint32_t(bytes));
    return f->out->Failed() ? -1 : bytes;
}

int BridgeSeek(mspack_file* file, off_t offset, int mode) {
    BridgeFile* f = reinterpret_cast<BridgeFile*>(file);
    if (!f || f->kind != 1) return -1;
    switch (mode) {
        case MSPACK_SYS_SEEK_START:
            f->in->SeekSet(int64_t(offset));
            break;
        case MSPACK_SYS_SEEK_CUR:
            f->in->SeekCurrent(int64_t(offset));
            break;
        case MSPACK_SYS_SEEK_END:
            f->in->SeekEnd(int64_t(offset));
            break;
        default:
            return -1;
    }
    return f->in->Failed() ? -1 : 0;
}

off_t BridgeTell(mspack_file* file) {
    BridgeFile* f = reinterpret_cast<BridgeFile*>(file);
    if (!f || f->kind != 1) return 0;
    return off_t(f->in->SeekCurrent(0));
}

void BridgeMessage(mspack_file*, const char*, ...) {}
void* BridgeAlloc(mspack_system*, size_t bytes) {
    return std::malloc(bytes);
}
void BridgeFree(void* p) {
    std::free(p);
}
void BridgeCopy(void* src, void* dst, size_t bytes) {
    std::memmove(dst, src, bytes);
}

struct Stamp {
    int32_t v[6] = {0, 0, 0, 0, 0, 0};
    bool operator>(const Stamp& o) const {
        for (int i = 0; i < 6; ++i)
            if (v[i] != o.v[i]) return v[i] > o.v[i];
        return false;
    }
};

class FileCopyOpImpl final : public FileCopyOp {
public:
    FileCopyOpImpl(WinSources& sources, int32_t platform, CopyJournal* journal)
        : sources_(sources), journal_(journal) {
        platform_ = platform == PlatformCode::X86       ? u"x86"
                    : platform == PlatformCode::Itanium ? u"ia64"
                    : platform == PlatformCode::X64     ? u"amd64"
                                                        : u"";
    }
    void SetDriverSources(const DriverSources* s) override { driver_ = s; }
    void SetLocationCallback(LocationCallback* c) override { callback_ = c; }

    Common::Error Copy(const Inf& inf, i_dir* source, std::u16string_view value) override {
        if (value.empty()) {
            Common::Error e(COMMON_HERE, Err::InvalidArgument,
                            "Empty file section name was specified for copying.");
            Trace(1, Err::InvalidArgument, u"Empty file section name was specified for copying.",
                  {});
            return e;
        }
        Common::Error e = value[0] == u'@' ? CopySingle(inf, source, value.substr(1))
                                           : CopySection(inf, source, value);
        if (!e) return {};
        Common::Error out(COMMON_HERE, Err::CopyFailed);
        out.Chain(e);
        return out;
    }

private:
    Common::Error CopySingle(const Inf& inf, i_dir* source, std::u16string_view name) {
        Common::Error e;
        std::unique_ptr<rio_dir> dest = Destination(inf, {}, e);
        if (!dest) return e;
        if (!PlainName(name)) return Common::Error(COMMON_HERE, FileErr::BadEntry);
        return CopyOne(source, name, dest.get(), name);
    }

    Common::Error CopySection(const Inf& inf, i_dir* source, std::u16string_view name) {
        const Section* section = inf.GetSection(name);
        if (!section) return Common::Error(COMMON_HERE, FileErr::MissingSection);
        Common::Error e;
        std::unique_ptr<rio_dir> dest = Destination(inf, section->GetName(), e);
        if (!dest) return e;
        for (int64_t i = 0; i < section->GetEntryCount(); ++i) {
            const SectionEntry* line = section->GetEntryAt(i);
            const std::u16string* d = line->GetValueAt(0);
            const std::u16string* s = line->GetValueAt(1);
            std::u16string dst = d ? *d : std::u16string();
            if (dst.empty() && line->GetValueCount() == 0) dst = line->GetKey();
            std::u16string src = s && !s->empty() ? *s : dst;
            uint64_t flags = 0;
            if (line->GetValueCount() > 3) {
                const std::u16string* f = line->GetValueAt(3);
                if (f && !f->empty() && !ParseNumberText(flags, *f, 10))
                    return Common::Error(COMMON_HERE, FileErr::BadEntry);
            }
            if (!PlainName(dst) || !PlainName(src))
                return Common::Error(COMMON_HERE, FileErr::BadEntry);
            const bool exists = HasEntry(dest.get(), dst);
            if (((flags & 0x10) && exists) || ((flags & 0x400) && !exists)) {
                Trace(1, 0, u"File '{0}:{1}' skipped.", {section->GetName(), src});
                continue;
            }
            Common::Error r = CopyOne(source, src, dest.get(), dst);
            if (r) return r;
        }
        return {};
    }

    // The destination folder of a section: a directory number and, when
    // given, a relative subdirectory of plain names below it.
    std::unique_ptr<rio_dir> Destination(const Inf& inf, std::u16string_view section,
                                         Common::Error& error) {
        const Section* dirs = inf.GetSection(u"DestinationDirs");
        if (!dirs) {
            Trace(1, Err::InvalidInf, u"CopyFiles({0}): Unable to find destination section",
                  {section});
            error = Common::Error(COMMON_HERE, FileErr::MissingSection);
            return nullptr;
        }
        const SectionEntry* entry = section.empty() ? nullptr : dirs->FindEntry(section);
        if (!entry) entry = dirs->FindEntry(u"DefaultDestDir");
        if (!entry || entry->GetValueCount() == 0) {
            Trace(1, Err::InvalidInf, u"CopyFiles({0}): Unable to find destination for this file",
                  {section});
            error = Common::Error(COMMON_HERE, FileErr::BadEntry);
            return nullptr;
        }
        const std::u16string id = *entry->GetValueAt(0);
        std::u16string sub;
        if (const std::u16string* v = entry->GetValueAt(1)) sub = inf.Substitute(*v).value_or(*v);
        rio_dir* base = nullptr;
        if (EqualIgnoringCase(id, u"10")) base = sources_.GetWindowsDir();
        if (EqualIgnoringCase(id, u"11")) base = sources_.GetSystemDir();
        if (EqualIgnoringCase(id, u"12")) base = sources_.GetDriversDir();
        if (EqualIgnoringCase(id, u"17")) base = sources_.GetInfSearchDir();
        if (EqualIgnoringCase(id, u"23")) base = sources_.GetColorDir();
        std::unique_ptr<rio_dir> result;
        if (base) {
            // Only a relative path of plain names: "/etc" or "C:\x" would
            // leave the target.
            result = sub.empty() ? std::unique_ptr<rio_dir>(ReopenDirectory(base))
                                 : TargetPath::OpenDirectory(base, sub);
            base->ResetError();
        }
        if (!result) {
            Trace(4, Err::TargetDirMissing, u"CopyFiles({0}): Failed to open target dir '{1}/{2}'",
                  {section, id, sub});
            error = Common::Error(COMMON_HERE, FileErr::MissingSection);
        }
        return result;
    }

    Common::Error CopyOne(i_dir* source, std::u16string_view name, rio_dir* dest,
                          std::u16string_view output) {
        std::vector<std::unique_ptr<i_dir>> dirs = CandidateDirs(source, driver_, platform_, name);
        for (auto& d : dirs) {
            if (!HasEntry(d.get(), name)) continue;
            Common::Error e = CopyFromDirectory(d.get(), name, dest, output, journal_);
            if (!e) {
                Trace(1, 0, u"File '{0}' has been copied from additional directory.", {name});
                return {};
            }
            return e;
        }
        rio_dir* inf_dir = sources_.GetInfSearchDir();
        if (inf_dir && source && inf_dir->CompareDirectory(source) == 0 &&
            ExtractFromSystemCabinets(sources_, driver_, platform_, name, dest, output, journal_)) {
            Trace(1, 0, u"File '{0}' has been extracted from system supplied cabs.", {name});
            return {};
        }
        if (inf_dir) inf_dir->ResetError();
        Common::Error e(COMMON_HERE, FileErr::NotFound);
        while (callback_ && e && e.Code() == FileErr::NotFound) {
            std::unique_ptr<i_dir> where = callback_->LocateMissingFile(name);
            if (!where) break;
            e = CopyFromDirectory(where.get(), name, dest, output, journal_);
            if (!e) {
                Trace(1, 0, u"File '{0}' copied from user specified directory.", {name});
                return {};
            }
        }
        return e;
    }

    WinSources& sources_;
    const DriverSources* driver_ = nullptr;
    LocationCallback* callback_ = nullptr;
    std::u16string platform_;
    CopyJournal* journal_;
};

}  // namespace

CopyJournal::~CopyJournal() {
    RollBack();
}

bool CopyJournal::Has(rio_dir* folder, std::u16string_view name) const {
    for (const Entry& e : entries_)
        if (EqualIgnoringCase(e.name, name) && e.folder->CompareDirectory(folder) == 0) {
            e.folder->ResetError();
            return true;
        }
    return false;
}

void CopyJournal::Record(rio_dir* folder, std::u16string_view name, std::u16string_view kept) {
    if (Has(folder, name)) return;  // the first record of a file keeps the original
    Entry e;
    e.folder.reset(ReopenDirectory(folder));
    if (!e.folder) return;
    e.name = name;
    e.kept = kept;
    entries_.push_back(std::move(e));
}

void CopyJournal::RollBack() {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        it->folder->RemoveFile(it->name.c_str());
        it->folder->ResetError();
        if (!it->kept.empty()) {
            it->folder->Rename(it->kept.c_str(), it->name.c_str());
            if (it->folder->Failed()) {
                Trace(4, it->folder->ErrorCode(), u"Unable to put back '{0}'.", {it->name});
                it->folder->ResetError();
            }
        }
    }
    entries_.clear();
}

void CopyJournal::Commit() {
    for (Entry& e : entries_) {
        if (!e.kept.empty()) e.folder->RemoveFile(e.kept.c_str());
        e.folder->ResetError();
    }
    entries_.clear();
}

std::unique_ptr<FileCopyOp> CreateFileCopyOp(WinSources& sources, int32_t platform,
                                             CopyJournal* journal) {
    return std::make_unique<FileCopyOpImpl>(sources, platform, journal);
}

bool ExtractFromSystemCabinets(WinSources& sources, const DriverSources* driver,
                               std::u16string_view platform, std::u16string_view name,
                               rio_dir* destination, std::u16string_view output,
                               CopyJournal* journal) {
    rio_dir* cache = sources.GetDriverCacheDir();
    if (!cache) return false;
    // The bridge's offsets must have the library's width.
    int selftest = MSPACK_ERR_OK;
    MSPACK_SYS_SELFTEST(selftest);
    if (selftest != MSPACK_ERR_OK) {
        Trace(4, 0, u"The cabinet library does not match this program's file offsets.", {});
        return false;
    }
    rio_dir* target = destination ? destination : sources.GetDriversDir();
    if (!target) return false;
    const std::u16string out_name(output.empty() ? name : output);
    if (!PlainName(out_name)) return false;
    const std::u16string temp = TempName(out_name);
    const std::string wanted = Processor::Utf16ToUtf8(name);
    const std::string temp8 = Processor::Utf16ToUtf8(temp);
    bool have = false;
    bool last_ok = false;
    Stamp newest;
    for (auto& dir : CandidateDirs(cache, driver, platform, name)) {
        Bridge bridge{};
        bridge.sys = {BridgeOpen,    BridgeClose, BridgeRead, BridgeWrite, BridgeSeek, BridgeTell,
                      BridgeMessage, BridgeAlloc, BridgeFree, BridgeCopy,  nullptr};
        bridge.read_dir = dir.get();
        bridge.write_dir = target;
        mscab_decompressor* cabd = mspack_create_cab_decompressor(&bridge.sys);
        if (!cabd) continue;
        std::vector<std::u16string> cabs;
        std::unique_ptr<i_dir::iterator> it(dir->Iterate());
        for (; it && it->Succeeded(); it->Next()) {
            const char16_t* n = it->GetName();
            if (!n || it->GetType() >= FileType::Directory) continue;
            std::u16string_view nv(n);
            if (nv.size() < 4 || !EqualIgnoringCase(nv.substr(nv.size() - 4), u".cab")) continue;
            cabs.emplace_back(nv);
        }
        it.reset();
        dir->ResetError();
        for (const std::u16string& cab_name : cabs) {
            const std::string cab8 = Processor::Utf16ToUtf8(cab_name);
            mscabd_cabinet* cab = cabd->open(cabd, cab8.c_str());
            if (!cab) continue;
            for (mscabd_file* f = cab->files; f; f = f->next) {
                if (!f->filename ||
                    !EqualIgnoringCase(Processor::String::FromUtf8(f->filename).ToU16(), name))
                    continue;
                Stamp s;
                s.v[0] = f->date_y;
                s.v[1] = f->date_m;
                s.v[2] = f->date_d;
                s.v[3] = f->time_h;
                s.v[4] = f->time_m;
                s.v[5] = f->time_s;
                if (!have || s > newest) {
                    have = true;
                    newest = s;
                    // Into the temporary name first: a cut cabinet never
                    // replaces a good copy.
                    int rc = cabd->extract(cabd, f, temp8.c_str());
                    if (rc == MSPACK_ERR_OK) {
                        last_ok = !Publish(target, out_name, journal);
                    } else {
                        target->RemoveFile(temp.c_str());
                        target->ResetError();
                        last_ok = false;
                    }
                }
                break;
            }
            cabd->close(cabd, cab);
        }
        mspack_destroy_cab_decompressor(cabd);
    }
    return have && last_ok;
}

}  // namespace Migrend
