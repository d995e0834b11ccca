// Element writers and readers in memory, and a local directory that can be
// told to fail, for the element-stream and pipe-copy tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file/file_backup.h"
#include "file/memory_file.h"
#include "file/posix_dir.h"
#include "file/tests/test_util.h"
#include "processor/byte_order.h"

namespace filetest {

struct Element {
    uint8_t kind;
    std::string bytes;
};
using Elements = std::vector<Element>;

// Keeps every element it is given.
class RecordingWriter : public file_backup_writer {
public:
    // An element joins the list when its stream is opened, not when data arrives, so one opened
    // and never written still shows up with no bytes. The stream refers to the writer's own list,
    // so the writer must outlive it.
    class Stream : public file_backup_stream {
    public:
        Stream(Elements& into, uint8_t kind) : into_(into) {
            into_.push_back({kind, ""});
            at_ = into_.size() - 1;
        }
        void PutBuffer(std::unique_ptr<raw_data> b) override {
            // Only count bytes starting at offset are payload; the rest of the buffer is not
            // recorded. The buffer is freed on return.
            into_[at_].bytes.append(reinterpret_cast<char*>(b->data + b->offset), b->count);
        }

    private:
        Elements& into_;
        // An index rather than a pointer to the element: opening another element may reallocate
        // the vector, which would leave a pointer dangling.
        size_t at_;
    };
    // The writer keeps no pointer to the stream, so the caller has to delete it.
    file_backup_stream* OpenElement(uint8_t kind) override { return new Stream(elements, kind); }
    Elements elements;
};

// Hands out the given elements as memory files; can fail after some.
class ListReader : public file_backup_reader {
public:
    explicit ListReader(Elements e, size_t fail_after = SIZE_MAX)
        : elements_(std::move(e)), fail_after_(fail_after) {}
    i_file* NextElement(uint8_t& kind) override {
        // Tested before the end of the list, so a limit equal to the element count turns the clean
        // end into an error: with two elements and fail_after 2, the third call records ReadError.
        if (next_ >= fail_after_) {
            RecordError(COMMON_HERE, Processor::Err::ReadError);
            return nullptr;
        }
        // The regular end is null with no error recorded, which is how a caller tells it from the
        // failure above. kind stays as it was.
        if (next_ >= elements_.size()) return nullptr;
        const Element& e = elements_[next_++];
        kind = e.kind;
        rio_file* f = create_memory_file();
        o_file::WriteExact(f, e.bytes.data(), uint32_t(e.bytes.size()));
        // Writing left the position behind the last byte; without the rewind the reader would find
        // nothing.
        f->Rewind();
        return f;
    }

private:
    Elements elements_;
    size_t fail_after_;
    size_t next_ = 0;
};

inline std::string U32(uint32_t v) {
    std::string s(4, '\0');
    Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}
inline std::string U64(uint64_t v) {
    std::string s(8, '\0');
    Processor::Bytes::PutLe64(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}
inline uint32_t Read32(const std::string& s, size_t at) {
    return Processor::Bytes::GetLe32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// The first word is the length of the whole element, itself included: five 32-bit fields make 20
// bytes, so 3 bytes of extra give 23.
inline std::string PosixElement(uint32_t kind, uint32_t uid, uint32_t gid, uint32_t mode,
                                const std::string& extra = "") {
    return U32(uint32_t(20 + extra.size())) + U32(kind) + U32(uid) + U32(gid) + U32(mode) + extra;
}

// Progress and cancellation as a test wants them.
class TestCallback : public backup_callback {
public:
    void report_progress(uint64_t done) override {
        last = done;
        ++reports;
        // With cancel_after 3 the third report cancels; with 0 reports do not cancel, and a test
        // can still set cancelled itself.
        if (cancel_after && reports >= cancel_after) cancelled = true;
    }
    bool is_cancelled() override { return cancelled.load(); }
    int32_t on_error(void*, const char16_t*) override { return 0; }

    std::atomic<bool> cancelled{false};
    std::atomic<uint64_t> last{0};
    std::atomic<int> reports{0};
    int cancel_after = 0;
};

// A stream that delivers some bytes of another and then fails.
class BreakingFile : public si_file {
public:
    // Takes ownership of inner.
    BreakingFile(si_file* inner, uint64_t good) : inner_(inner), good_(good) {}
    void Read(void* b, uint32_t n, uint32_t& c) override {
        c = 0;
        if (Failed()) return;
        if (given_ >= good_) {
            RecordError(COMMON_HERE, Processor::Err::ReadError);
            return;
        }
        // Cuts the request to what is left: with good 10 and 8 bytes given, a read of 5 asks for
        // 2, and the read after those fails.
        if (n > good_ - given_) n = uint32_t(good_ - given_);
        inner_->Read(b, n, c);
        given_ += c;
    }
    // Neither the inner position nor the count of given bytes goes back.
    void Rewind() override {}
    int64_t GetSize() override { return inner_->GetSize(); }

private:
    std::unique_ptr<si_file> inner_;
    uint64_t good_;
    uint64_t given_ = 0;
};

// A local directory whose files break after some bytes, whose renames onto
// one name fail as if the entry there could not be replaced, and that
// takes "PDRN" requests.
class TrickyDir : public posix_dir {
public:
    using posix_dir::posix_dir;
    ri_file* OpenFileAt(i_dir::iterator* at, bool flag) override {
        ri_file* f = posix_dir::OpenFileAt(at, flag);
        // The default limit hands out the plain file, so breaking stays null until a test sets a
        // limit.
        if (!f || break_after == UINT64_MAX) return f;
        breaking = new BreakingRandom(f, break_after);
        return breaking;
    }
    void Rename(const char16_t* from, const char16_t* to) override {
        // The name is refused as target and as source, with different errors; if both match,
        // AlreadyExists is recorded. While busy is empty, renames go straight to the local
        // directory.
        if (!busy.empty() && (busy == to || busy == from)) {
            RecordError(COMMON_HERE,
                        busy == to ? Processor::Err::AlreadyExists : Processor::Err::RenameError);
            return;
        }
        posix_dir::Rename(from, to);
    }
    void Control(control_message* m) override {
        if (m && m->tag == ControlTag::ReplaceLater && accept_later) {
            // The tag decides the record's layout, so this cast is valid only after the tag was
            // compared.
            auto* r = static_cast<ReplaceLaterMessage*>(m);
            later_temporary = r->temporary;
            later_final = r->final_name;
            // Clears an earlier error, such as that of a refused Rename, so that the request reads
            // as accepted.
            ResetError();
            return;
        }
        posix_dir::Control(m);
    }

    // A random-access stand-in for BreakingFile (the directory hands out
    // ri_file).
    class BreakingRandom : public rio_file {
    public:
        BreakingRandom(ri_file* inner, uint64_t good) : inner_(inner), good_(good) {}
        void Read(void* b, uint32_t n, uint32_t& c) override {
            c = 0;
            if (Failed()) return;
            if (given_ >= good_) {
                RecordError(COMMON_HERE, Processor::Err::ReadError);
                return;
            }
            if (n > good_ - given_) n = uint32_t(good_ - given_);
            inner_->Read(b, n, c);
            given_ += c;
        }
        void Write(const void*, uint32_t, uint32_t& c) override { c = 0; }
        // Seeking does not give bytes back, because the limit counts bytes delivered and not the
        // position: with good 100, reading 60, seeking to 0 and asking for 60 again yields 40.
        int64_t SeekSet(int64_t p) override { return inner_->SeekSet(p); }
        int64_t SeekCurrent(int64_t d) override { return inner_->SeekCurrent(d); }
        int64_t SeekEnd(int64_t d) override { return inner_->SeekEnd(d); }
        void SetSize(int64_t) override {}

    private:
        std::unique_ptr<ri_file> inner_;
        uint64_t good_;
        uint64_t given_ = 0;
    };

    uint64_t break_after = UINT64_MAX;
    // Borrowed: whoever called OpenFileAt owns the file, so this pointer is valid only until that
    // caller deletes it.
    BreakingRandom* breaking = nullptr;
    std::u16string busy;
    bool accept_later = false;
    std::u16string later_temporary, later_final;
};

}  // namespace filetest
