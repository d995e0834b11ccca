/*
 * Saves one directory entry as a sequence of typed elements and rebuilds an entry from such a
 * sequence. Both directions first offer the whole job to the directory as a control message and do
 * the steps here only when it answers NotSupported. A backup writes attributes, contents, times
 * and POSIX data in that order; a restore collects its state in Restoring, applies attributes and
 * times at the end, and removes a partial file on failure. Errors are taken out of the object that
 * failed and returned as values, so that object can be used again.
 */
#include "file/file_backup.h"

#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "file/deferred_flush.h"
#include "file/name_utils.h"

#include "processor/byte_order.h"

using namespace Processor::Bytes;

using namespace Processor;

namespace {

constexpr uint32_t kPiece = 16384;
constexpr uint32_t kPosixHeader = 20;
constexpr uint32_t kStreamHeader = 20;
constexpr uint32_t kStreamData = 1;
constexpr uint32_t kStreamSparse = 9;
// A POSIX element carries at most a link target of 65535 units.
constexpr uint32_t kPosixMax = kPosixHeader + 2 + 2 * 65536;

template <class T>
using Own = std::unique_ptr<T>;

Common::Error Fail(uint64_t where, uint32_t number) {
    return Common::MakeErrorRecord(where, number);
}

bool Cancelled(backup_callback* callback) {
    return callback && callback->is_cancelled();
}

// Takes the object's error out, as the routines' answer.
Common::Error Taken(file_object* object) {
    return object->TakeError();
}

// Reads until size bytes are in or the input has no more; false when the
// input failed.
bool ReadUpTo(i_file* input, uint8_t* buffer, uint32_t size, uint32_t& got) {
    // One Read may give fewer bytes than asked, so the loop goes on until the buffer is full or a
    // read gives nothing. Ending early is not an error here: the caller compares got with size.
    got = 0;
    while (got < size) {
        uint32_t n = 0;
        input->Read(buffer + got, size - got, n);
        if (input->Failed()) return false;
        if (n == 0) break;
        got += n;
    }
    return true;
}

// Exactly size bytes, or an error (0x40002 when the input ends first).
Common::Error ReadAll(i_file* input, uint8_t* buffer, uint32_t size) {
    uint32_t got = 0;
    if (!ReadUpTo(input, buffer, size, got)) return Taken(input);
    if (got != size) return Fail(COMMON_HERE, Err::EndOfFile);
    return Common::Error();
}

// Reads an element to its end. An element stream must be read through, so
// that its producer (perhaps a thread on the other side of a pipe) sees it
// consumed.
Common::Error Drain(i_file* input, backup_callback* callback) {
    std::vector<uint8_t> sink(kPiece);
    for (;;) {
        if (Cancelled(callback)) return Fail(COMMON_HERE, Err::Cancelled);
        uint32_t n = 0;
        input->Read(sink.data(), kPiece, n);
        if (input->Failed()) return Taken(input);
        if (n == 0) return Common::Error();
    }
}

// Passes over count bytes by reading them, so it works on inputs that cannot seek. For 40000 bytes
// the pieces are 16384, 16384 and 7232; an input that ends first gives EndOfFile through ReadAll.
Common::Error Skip(i_file* input, uint64_t count, backup_callback* callback) {
    std::vector<uint8_t> sink(kPiece);
    while (count > 0) {
        if (Cancelled(callback)) return Fail(COMMON_HERE, Err::Cancelled);
        uint32_t piece = count < kPiece ? uint32_t(count) : kPiece;
        if (Common::Error e = ReadAll(input, sink.data(), piece)) return e;
        count -= piece;
    }
    return Common::Error();
}

// Writes one small element as one buffer.
Common::Error PutElement(file_backup_writer* writer, uint8_t kind, const uint8_t* bytes,
                         uint32_t count) {
    // The element lives only for this call, and its destruction at return closes it before the
    // next element is opened. Wrap does not take the bytes over, so the caller's array may be on
    // the stack.
    Own<file_backup_stream> element(writer->OpenElement(kind));
    if (!element) return Taken(writer);
    element->PutBuffer(file_backup_stream::Wrap(bytes, count));
    if (element->Failed()) return Taken(element.get());
    return Common::Error();
}

// Contents read ahead, in the pieces a read of the file gives, so that the
// element's stream is the one the file itself would give.
Common::Error BackupReadContents(const backup_contents& contents, const backup_context& context) {
    Own<file_backup_stream> element(context.writer->OpenElement(BackupElement::Data));
    if (!element) return Taken(context.writer);
    const Processor::PageBuffer& bytes = contents.bytes;
    for (size_t at = 0; at < bytes.size();) {
        if (Cancelled(context.callback)) return Fail(COMMON_HERE, Err::Cancelled);
        // Contents of 40000 bytes go out as 16384, 16384 and 7232. Empty contents put no buffer at
        // all, but the data element has been opened, so a restore still creates the empty file.
        const uint32_t n = uint32_t(std::min<size_t>(bytes.size() - at, kPiece));
        element->PutBuffer(file_backup_stream::Wrap(bytes.data() + at, n));
        if (element->Failed()) return Taken(element.get());
        at += n;
        if (context.callback) context.callback->report_progress(at);
    }
    return Common::Error();
}

// Index, size and modification time must all match, or the file is read again from the source.
// Succeeded comes last, so a getter that failed also counts as a mismatch.
bool StillTheFileRead(const backup_contents& contents, i_dir::iterator* entry) {
    return entry->GetFileIndex() == contents.file_index &&
           uint64_t(entry->GetSize()) == contents.bytes.size() &&
           entry->GetModificationTime() == contents.modification_time && entry->Succeeded();
}

Common::Error BackupContents(i_dir* source, i_dir::iterator* entry, const backup_context& context) {
    if (context.contents && StillTheFileRead(*context.contents, entry))
        return BackupReadContents(*context.contents, context);
    // The file is opened before the element, so a source that cannot be opened adds no data
    // element to the backup.
    Own<si_file> file(source->OpenFileAt(entry, true));
    if (!file) return Taken(source);
    Own<file_backup_stream> element(context.writer->OpenElement(BackupElement::Data));
    if (!element) return Taken(context.writer);
    uint64_t total = 0;
    for (;;) {
        if (Cancelled(context.callback)) return Fail(COMMON_HERE, Err::Cancelled);
        Own<file_backup_stream::raw_data> buffer(element->GetBuffer(kPiece));
        // A null buffer without an error on the element is reported as lack of memory, because
        // GetBuffer can return null without recording anything.
        if (!buffer)
            return element->Failed() ? Taken(element.get()) : Fail(COMMON_HERE, Err::OutOfMemory);
        // The element may supply a buffer whose data starts at an offset or that is larger than a
        // piece, so the read is held to both limits.
        uint32_t room = buffer->capacity - buffer->offset;
        uint32_t n = 0;
        file->Read(buffer->data + buffer->offset, room < kPiece ? room : kPiece, n);
        // A source that cannot be read fails the entry; it never passes for
        // a shorter file.
        if (file->Failed()) return Taken(file.get());
        if (n == 0) {
            // The buffer asked for before the end was known goes back unused instead of being put
            // as an empty piece.
            element->ReturnBuffer(std::move(buffer));
            break;
        }
        // A read can take long, so the callback is asked again before the piece is passed on.
        if (Cancelled(context.callback)) return Fail(COMMON_HERE, Err::Cancelled);
        buffer->count = n;
        element->PutBuffer(std::move(buffer));
        if (element->Failed()) return Taken(element.get());
        total += n;
        if (context.callback) context.callback->report_progress(total);
    }
    return Common::Error();
}

// Builds a little-endian element: total size, type, owner, group and mode fill the 20-byte header.
// Devices add two words for major and minor. Links add a 16-bit length, the units and a zero unit:
// the target "ab" gives 24 + 4 = 28 bytes, with the length at 20, the units at 22 and 24, and the
// zero at 26.
Common::Error BackupPosix(i_dir::iterator* entry, uint32_t type, const backup_context& context) {
    std::vector<uint8_t> e(kPosixHeader, 0);
    if (type == FileType::CharDevice || type == FileType::BlockDevice) {
        e.resize(28, 0);
        PutLe32(&e[20], entry->GetDeviceMajor());
        PutLe32(&e[24], entry->GetDeviceMinor());
    } else if (type == FileType::SymLink) {
        const char16_t* target = entry->GetLinkTarget();
        size_t length = target ? std::char_traits<char16_t>::length(target) : 0;
        // The length field holds 16 bits; a longer target fails the entry instead of being stored
        // cut off.
        if (length > 0xFFFF) return Fail(COMMON_HERE, Err::BackupFailed);
        e.resize(24 + 2 * length, 0);
        PutLe16(&e[20], uint16_t(length));
        for (size_t i = 0; i < length; ++i) PutLe16(&e[22 + 2 * i], uint16_t(target[i]));
    }
    PutLe32(&e[0], uint32_t(e.size()));
    PutLe32(&e[4], type);
    PutLe32(&e[8], entry->GetOwner());
    PutLe32(&e[12], entry->GetGroup());
    PutLe32(&e[16], entry->GetMode());
    return PutElement(context.writer, BackupElement::Posix, e.data(), uint32_t(e.size()));
}

// The state of one restore.
struct Restoring {
    Restoring(o_dir* t, const char16_t* n, const restore_context& c)
        : target(t), name(n), context(c) {}

    o_dir* target;
    const char16_t* name;
    // Held by reference, so the context must outlive this object.
    const restore_context& context;
    uint32_t attributes = FileAttribute::Unknown;
    bool have_attributes = false;
    int64_t modification = 0;
    int64_t creation = 0;
    Own<ro_file> output;
    bool content = false;  // a data element (or its stand-in) was seen
    bool written = false;  // the file on disk has to go on failure
    bool special = false;  // a folder, node or link was made

    // Creates the file at first need and reuses it afterwards, so Contents and Finish share one
    // output. An entry with times but no data element gets its empty file from Finish. The written
    // flag is set only after the creation succeeded, so a refused creation gives Undo nothing to
    // remove.
    Common::Error OpenOutput() {
        if (output) return Common::Error();
        output.reset(target->CreateFile(name, false, nullptr));
        if (!output) return Taken(target);
        written = true;
        return Common::Error();
    }

    // Directory failures that mean "this directory cannot do that" count as
    // done.
    Common::Error Tolerating(uint32_t allowed) {
        // Taking the error also clears it from the target, so the next directory call starts
        // without an old failure.
        Common::Error e = Taken(target);
        if (e && e.Code() == allowed) return Common::Error();
        return e;
    }

    Common::Error Folder() {
        // Once contents were seen the name is already a file, so a later folder attribute
        // contradicts the sequence.
        if (content) return Fail(COMMON_HERE, Err::Corrupted);
        // Searchable and writable by its owner until its own mode arrives.
        file_attributes attributes{FileAttribute::Folder, 0700};
        target->MakeDirectory(name, &attributes);
        Common::Error e = Taken(target);
        if (e && e.Code() == Err::AlreadyExists) {
            // An existing folder is restored into; anything else there (a
            // symbolic link above all) is not.
            uint32_t type = target->GetEntryType(name);
            // The type query may leave its own error on the target. It is dropped, because the
            // answer here depends on the type alone; Unknown passes as a folder.
            target->ResetError();
            if (type != FileType::Directory && type != FileType::Unknown) return e;
            e.Reset();
        }
        if (e) return e;
        // From here a data element for this name is drained instead of written, and Finish sets no
        // times.
        special = true;
        written = false;
        return Common::Error();
    }

    Common::Error Contents(uint8_t kind, i_file* input) {
        // One entry has one set of contents; a second data element would otherwise be written
        // after the first in the same output.
        if (content) return Fail(COMMON_HERE, Err::Corrupted);
        content = true;
        // The contents belong to something that is not a plain file, so they are read away to keep
        // the producer moving.
        if (special) return Drain(input, context.callback);
        if (Common::Error e = OpenOutput()) return e;
        Common::Error e = kind == BackupElement::Data
                              ? restore_plain_data(input, output.get(), context.callback)
                              : restore_stream_data(input, output.get(), context.callback);
        if (e) return e;
        // When Note answers true the flush is left to that object; otherwise the data is flushed
        // here, and a flush failure fails the restore.
        if (context.flush && context.flush->Note(output.get())) return Common::Error();
        output->Flush();
        if (output->Failed()) return Taken(output.get());
        return Common::Error();
    }

    Common::Error Posix(i_file* input) {
        uint8_t header[kPosixHeader];
        if (Common::Error e = ReadAll(input, header, kPosixHeader)) return e;
        // The stored size includes the header, so a value of 20 or less means that no extra bytes
        // follow.
        uint32_t total = GetLe32(header);
        uint32_t kind = GetLe32(header + 4);
        uint32_t user = GetLe32(header + 8), group = GetLe32(header + 12),
                 mode = GetLe32(header + 16);
        // The size comes from the input and is checked before memory is reserved for it. The limit
        // of 131094 bytes equals the largest link BackupPosix can write: 24 + 2 * 65535.
        if (total > kPosixMax) return Fail(COMMON_HERE, Err::Corrupted);
        std::vector<uint8_t> extra(total > kPosixHeader ? total - kPosixHeader : 0);
        if (!extra.empty())
            if (Common::Error e = ReadAll(input, extra.data(), uint32_t(extra.size()))) return e;
        if (kind >= FileType::CharDevice && kind <= FileType::Socket) {
            uint32_t major = 0, minor = 0;
            if (kind == FileType::CharDevice || kind == FileType::BlockDevice) {
                // The extra bytes may be fewer than this kind needs, so their number is checked
                // before the words are read from them.
                if (extra.size() < 8) return Fail(COMMON_HERE, Err::Corrupted);
                major = GetLe32(&extra[0]);
                minor = GetLe32(&extra[4]);
            }
            target->MakeNode(name, kind, mode, major, minor);
            if (Common::Error e = Tolerating(Err::NotSupported)) return e;
            // Setting content as well makes a later data element an error, where a folder, which
            // sets only special, has it drained.
            special = content = true;
        } else if (kind == FileType::SymLink) {
            if (extra.size() < 2) return Fail(COMMON_HERE, Err::Corrupted);
            size_t length = GetLe16(&extra[0]);
            // The stored length must fit the bytes that really came: a length of 3 needs 2 + 6 = 8
            // extra bytes. The closing zero unit is not required.
            if (extra.size() < 2 + 2 * length) return Fail(COMMON_HERE, Err::Corrupted);
            std::u16string text;
            for (size_t i = 0; i < length; ++i)
                text.push_back(char16_t(GetLe16(&extra[2 + 2 * i])));
            target->SymLink(name, text.c_str());
            if (Common::Error e = Tolerating(Err::NotSupported)) return e;
            special = content = true;
            // Links leave here, before the owner and mode steps, so those values are not applied
            // to them.
            return Common::Error();
        }
        if (context.flags & RestoreFlag::NoOwnerAndMode) return Common::Error();
        // The owner goes first because on Linux a change of owner can clear the set-user-ID and
        // set-group-ID bits; the mode set afterwards is the one that lasts.
        target->SetOwner(name, user, group);
        if (Common::Error e = Tolerating(Err::NotSupported)) return e;
        target->SetMode(name, mode);
        return Tolerating(Err::NotSupported);
    }

    // Handles one element but need not read it to its end; restore_entry drains what is left.
    // Kinds that are not known here do nothing, so an unfamiliar element does not stop a restore.
    Common::Error Element(uint8_t kind, i_file* input) {
        switch (kind) {
            case BackupElement::Attributes: {
                uint8_t word[4];
                if (Common::Error e = ReadAll(input, word, 4)) return e;
                attributes = GetLe32(word);
                have_attributes = true;
                if (attributes & FileAttribute::Folder) return Folder();
                return Common::Error();
            }
            case BackupElement::BackupStream:
            case BackupElement::Data:
                return Contents(kind, input);
            case BackupElement::Other:
                // This kind counts as a failure for a plain file, but is passed over once a
                // folder, node or link has been made.
                if (!special) return Fail(COMMON_HERE, Err::NotSupported);
                return Common::Error();
            case BackupElement::Times: {
                // With NoTimes both values stay 0, which Finish takes as nothing to set.
                if (context.flags & RestoreFlag::NoTimes) return Common::Error();
                uint8_t times[16];
                if (Common::Error e = ReadAll(input, times, 16)) return e;
                // The times are only kept for now: contents written later would move the
                // modification time again.
                modification = int64_t(GetLe64(times));
                creation = int64_t(GetLe64(times + 8));
                return Common::Error();
            }
            case BackupElement::Posix:
                return Posix(input);
            default:
                return Common::Error();
        }
    }

    // Runs once after the last element. The attributes go to the target by name, the times go
    // through the open output, and the output is closed last, before a caller can rename the file.
    Common::Error Finish() {
        if (have_attributes) {
            target->SetAttributes(name, attributes);
            if (Common::Error e = Tolerating(Err::NotSupported)) return e;
        }
        if ((modification != 0 || creation != 0) && !special) {
            if (Common::Error e = OpenOutput()) return e;
            SetTimesMessage times;
            times.modification_time = modification;
            times.creation_time = creation;
            output->Control(&times);
            if (output->Failed()) return Taken(output.get());
        }
        output.reset();
        return Common::Error();
    }

    // A failed restore leaves no partial file behind.
    void Undo() {
        // The output is closed before its name is removed. Only a file that OpenOutput created is
        // deleted; a folder, node or link made by this restore stays.
        output.reset();
        if (written) {
            target->RemoveFile(name);
            target->ResetError();
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------

file_backup_stream::raw_data::~raw_data() {
    // Pairs with the malloc in GetBuffer, which sets owned; Wrap does not set it, so wrapped bytes
    // stay with their caller.
    if (owned) free(data);
}

file_backup_stream::~file_backup_stream() = default;

// The default simply lets the buffer go: the parameter owns it and frees it at return. A stream
// that reuses buffers can override this.
void file_backup_stream::ReturnBuffer(std::unique_ptr<raw_data>) {}
file_backup_writer::~file_backup_writer() = default;
file_backup_reader::~file_backup_reader() = default;
backup_callback::~backup_callback() = default;

// A size of -1 asks for 4096 bytes; other negative sizes and those above 0x7FFFFFFF give null. A
// size of 0 still allocates one byte, because malloc(0) may return null, while the capacity stays
// 0. No error is recorded on failure, so callers must handle null themselves.
std::unique_ptr<file_backup_stream::raw_data> file_backup_stream::GetBuffer(int64_t size) {
    if (size == -1) size = 4096;
    if (size < 0 || size > 0x7FFFFFFF) return nullptr;
    auto buffer = std::unique_ptr<raw_data>(new (std::nothrow) raw_data);
    if (!buffer) return nullptr;
    buffer->data = static_cast<uint8_t*>(malloc(size_t(size) ? size_t(size) : 1));
    if (!buffer->data) return nullptr;
    buffer->owned = true;
    buffer->capacity = uint32_t(size);
    return buffer;
}

// Borrows the bytes without copying: they must stay valid as long as the buffer is used. The cast
// drops const only to fit the field, so a receiver must not write through it.
std::unique_ptr<file_backup_stream::raw_data> file_backup_stream::Wrap(const void* bytes,
                                                                       uint32_t count) {
    auto buffer = std::unique_ptr<raw_data>(new (std::nothrow) raw_data);
    if (!buffer) return nullptr;
    buffer->data = const_cast<uint8_t*>(static_cast<const uint8_t*>(bytes));
    buffer->count = count;
    buffer->capacity = count;
    return buffer;
}

// Backs up the entry named by entry_id, or the source directory itself when it is null. The
// elements leave in a fixed order with attributes first, so a restore knows about a folder before
// anything else arrives. Any failure returns at once and leaves the elements already written to
// the caller.
Common::Error backup_entry(i_dir* source, const file_identifier* entry_id,
                           const backup_context& context) {
    if (!source) return Fail(COMMON_HERE, Err::OpenError);
    if (!context.writer) return Fail(COMMON_HERE, Err::WriteError);
    BackupEntryMessage message;
    message.context = context;
    message.entry = entry_id;
    source->Control(&message);
    // Any other code, success included, means that the directory handled the entry itself and its
    // answer is final.
    if (source->ErrorCode() != Err::NotSupported) return Taken(source);
    source->ResetError();

    Own<i_dir::iterator> entry(entry_id ? source->FindEntryById(entry_id) : source->GetOwnEntry());
    if (!entry) return Taken(source);
    uint32_t type = entry->GetType();
    uint32_t attributes = entry->GetAttributes();
    if (attributes == FileAttribute::Unknown)
        attributes = type >= FileType::Directory ? FileAttribute::Folder : 0;
    // The directory's own entry is marked as a folder whatever its reported attributes say.
    if (!entry_id) attributes |= FileAttribute::Folder;
    uint8_t word[4];
    PutLe32(word, attributes);
    if (Common::Error e = PutElement(context.writer, BackupElement::Attributes, word, 4)) return e;

    // Type 6 is a driver's file kind that carries contents like a regular
    // file.
    if (type == FileType::Regular || type == 6)
        if (Common::Error e = BackupContents(source, entry.get(), context)) return e;

    // Folders get no times element; Finish would not apply times to them either.
    if (!(attributes & FileAttribute::Folder)) {
        int64_t modification = entry->GetModificationTime();
        int64_t creation = entry->GetCreationTime();
        if (modification != 0 || creation != 0) {
            uint8_t times[16];
            PutLe64(times, uint64_t(modification));
            PutLe64(times + 8, uint64_t(creation));
            if (Common::Error e = PutElement(context.writer, BackupElement::Times, times, 16))
                return e;
        }
    }

    // Nodes and links need the POSIX element even without a known mode, since it carries the type
    // and device numbers or target that recreate them. For other entries a mode of 0xFFFFFFFF
    // means there is nothing to store.
    bool special = type >= FileType::CharDevice && type <= FileType::SymLink;
    if (!special && entry->GetMode() == 0xFFFFFFFF) return Common::Error();
    return BackupPosix(entry.get(), type, context);
}

// Pulls elements from the reader until it has no more, gives each to Restoring and then calls
// Finish. After the first element is asked for, the ways out through an error go through Undo, so
// a file created halfway is removed.
Common::Error restore_entry(o_dir* target, const char16_t* name, const restore_context& context) {
    if (!target || !name) return Fail(COMMON_HERE, Err::CreateError);
    // The name comes from an archive or a peer: it must not lead out of the
    // target folder.
    if (!is_confined_entry_name(name)) return Fail(COMMON_HERE, Err::CreateError);
    if (!context.reader) return Fail(COMMON_HERE, Err::ReadError);
    RestoreEntryMessage message;
    message.context = context;
    message.name = name;
    target->Control(&message);
    if (target->ErrorCode() != Err::NotSupported) return Taken(target);
    target->ResetError();

    Restoring r{target, name, context};
    for (;;) {
        if (Cancelled(context.callback)) {
            r.Undo();
            return Fail(COMMON_HERE, Err::Cancelled);
        }
        uint8_t kind = 0;
        Own<i_file> input(context.reader->NextElement(kind));
        if (!input) {
            // The end of the elements, unless the reader says it failed.
            if (context.reader->Failed()) {
                Common::Error e = Taken(context.reader);
                r.Undo();
                return e;
            }
            break;
        }
        Common::Error e = r.Element(kind, input.get());
        // An element may be read only in part, as when attributes carry more than their four
        // bytes. The rest is consumed before the next element is asked for.
        if (!e) e = Drain(input.get(), context.callback);
        if (e) {
            input.reset();
            r.Undo();
            return e;
        }
    }
    Common::Error e = r.Finish();
    if (e) r.Undo();
    return e;
}

Processor::String make_temporary_name() {
    static const char16_t kAlphabet[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUV";
    uint8_t bytes[8];
    ssize_t got = getrandom(bytes, sizeof bytes, 0);
    // getrandom can fail or give fewer bytes; only the missing ones are filled from rand.
    for (ssize_t i = got < 0 ? 0 : got; i < ssize_t(sizeof bytes); ++i) bytes[i] = uint8_t(rand());
    Processor::String name;
    // The low five bits pick one of the 32 letters: a byte of 42 gives 42 & 31 = 10, the letter A.
    // Eight bytes and the suffix make a name of 12 units.
    for (uint8_t b : bytes) name.append(kAlphabet[b & 31]);
    name.append(u".TMP");
    return name;
}

// Restores under a temporary name and then renames it over the final one. If the final name is
// taken, the old entry is moved aside under a second temporary name, the new one takes its place
// and the old one is deleted. If the old entry cannot be moved, the directory is asked to do the
// exchange later. Without use_temporary it is a plain restore_entry.
Common::Error restore_entry_replacing(o_dir* target, const char16_t* name,
                                      const restore_context& context, bool use_temporary,
                                      bool* replaced_later) {
    // Set before the first return, so the caller reads a defined value on failure too.
    if (replaced_later) *replaced_later = false;
    if (!target || !name) return Fail(COMMON_HERE, Err::CreateError);
    if (!context.reader) return Fail(COMMON_HERE, Err::ReadError);
    if (!use_temporary) return restore_entry(target, name, context);
    // restore_entry will see only the temporary name, so the final name has to be checked here.
    if (!is_confined_entry_name(name)) return Fail(COMMON_HERE, Err::CreateError);

    String first = make_temporary_name();
    // Only a complete restore under the temporary name may replace the
    // final entry.
    if (Common::Error e = restore_entry(target, first.Buffer(), context)) return e;
    target->Rename(first.Buffer(), name);
    Common::Error renamed = Taken(target);
    if (!renamed) return renamed;
    // Only an occupied name leads to the exchange below; other rename failures go straight back to
    // the caller.
    if (renamed.Code() != Err::AlreadyExists) return renamed;

    String second = make_temporary_name();
    target->Rename(name, second.Buffer());
    Common::Error moved = Taken(target);
    Common::Error failure;
    if (moved) {
        ReplaceLaterMessage later;
        later.temporary = first.Buffer();
        later.final_name = name;
        target->Control(&later);
        failure = Taken(target);
        if (!failure) {
            // Success here means that the final name still shows the old entry for now; the flag
            // is how the caller learns this. The temporary file is kept, as the later exchange
            // needs it.
            if (replaced_later) *replaced_later = true;
            return failure;
        }
    } else {
        target->Rename(first.Buffer(), name);
        failure = Taken(target);
        if (!failure) {
            // The new entry is already in place, so clearing the attributes, which could block the
            // removal, and the removal itself are best effort: their errors are dropped.
            target->SetAttributes(second.Buffer(), 0);
            target->RemoveFile(second.Buffer());
            target->ResetError();
            return failure;
        }
        // The second rename failed, so the old entry gets its name back. The failure returned is
        // the one from that rename, even if this step fails as well.
        target->Rename(second.Buffer(), name);
        target->ResetError();
    }
    // Both failing paths meet here, and the restored copy is of no more use.
    target->RemoveFile(first.Buffer());
    target->ResetError();
    return failure;
}

// Returns the entry's contents as one plain input that the caller must delete. Elements before the
// data are drained and deleted on the way; a sequence without a data element ends in EndOfFile,
// and null comes back with error set.
i_file* open_entry_data(file_backup_reader* reader, Common::Error& error) {
    error.Reset();
    for (;;) {
        uint8_t kind = 0;
        i_file* input = reader->NextElement(kind);
        if (!input) {
            error = reader->Failed() ? Taken(reader) : Fail(COMMON_HERE, Err::EndOfFile);
            return nullptr;
        }
        if (kind == BackupElement::Data) return input;
        if (kind == BackupElement::BackupStream) {
            // The wrapper takes over the input and deletes it in its destructor; the input is
            // deleted here only when no wrapper could be made.
            auto* data = new (std::nothrow) NTBackupStreamData(input, nullptr);
            if (!data) {
                delete input;
                error = Fail(COMMON_HERE, Err::OutOfMemory);
            }
            return data;
        }
        Common::Error e = Drain(input, nullptr);
        delete input;
        if (e) {
            error = e;
            return nullptr;
        }
    }
}

// Copies to an output that need not support seeking, so zeros are written like other bytes. The
// callback is asked after each read, so a piece read before the cancel was noticed is not written.
Common::Error copy_plain_data(i_file* input, o_file* output, backup_callback* callback) {
    std::vector<uint8_t> buffer(kPiece);
    uint64_t total = 0;
    for (;;) {
        uint32_t n = 0;
        input->Read(buffer.data(), kPiece, n);
        if (input->Failed()) return Taken(input);
        if (n == 0) return Common::Error();
        if (Cancelled(callback)) return Fail(COMMON_HERE, Err::Cancelled);
        o_file::WriteExact(output, buffer.data(), n);
        if (output->Failed()) return Taken(output);
        total += n;
        if (callback) callback->report_progress(total);
    }
}

namespace {

// The unit of a hole: a block of zeros at a multiple of it is passed over.
// Every file system with holes allocates in units that divide it.
constexpr uint32_t kHoleBlock = 4096;

bool AllZero(const uint8_t* bytes, uint32_t count) {
    // With the first byte zero, comparing the block with itself shifted by one byte proves that
    // each byte equals the one before it, so all are zero. No second buffer of zeros is needed.
    return count == 0 || (bytes[0] == 0 && memcmp(bytes, bytes + 1, count - 1) == 0);
}

// Writes a new file's contents, leaving aligned blocks of zeros unwritten.
// A seek the output refuses ends the holes: from there the zeros are
// written, so the contents never depend on whether holes can be made.
class SparseWriter {
public:
    explicit SparseWriter(ro_file* output) : output_(output), zeros_(kHoleBlock, 0) {}

    // count bytes that follow those given before.
    Common::Error Put(const uint8_t* bytes, uint32_t count) {
        // Of 16384 bytes given at position 0 with zeros in the second 4096, the first block is
        // written when the zeros are found, 4096 bytes become pending and run moves to 8192; the
        // last 8192 bytes are written at the end, after the hole.
        uint32_t i = 0, run = 0;  // bytes[run, i) are still to be written
        while (i < count) {
            const uint64_t at = position_ + i;
            // Blocks are aligned to the file, not to the buffer. At position 1000 the first step
            // is 3096 bytes, which is too short for a hole, and the next one starts at 4096.
            const uint32_t step = uint32_t(kHoleBlock - at % kHoleBlock);
            const uint32_t length = step < count - i ? step : count - i;
            if (holes_ && length == kHoleBlock && AllZero(bytes + i, length)) {
                // The data in front of the hole must go out before pending_ grows, because Write
                // places the pending zeros ahead of its bytes.
                if (Common::Error e = Write(bytes + run, i - run)) return e;
                pending_ += length;
                run = i + length;
            }
            i += length;
        }
        if (Common::Error e = Write(bytes + run, count - run)) return e;
        position_ += count;
        return Common::Error();
    }

    // Gives the file its full size when it ends in a hole.
    Common::Error Finish() {
        // A file that ends in data already has its full size from the last write.
        if (pending_ == 0) return Common::Error();
        MarkSparse();
        const uint64_t end = position_;
        output_->SetSize(int64_t(end));
        if (output_->Succeeded()) {
            // The size is read back, since an output may accept the call without growing the file.
            const int64_t size = output_->GetSize();
            if (output_->Succeeded() && uint64_t(size) == end) return Common::Error();
        }
        // A file that cannot grow by its size: the last zeros are written.
        output_->ResetError();
        const int64_t now = output_->SeekSet(int64_t(written_));
        if (output_->Failed()) return Taken(output_);
        if (uint64_t(now) != written_) return Fail(COMMON_HERE, Err::WriteError);
        // The last zero is kept back and written as a byte: for 8192 pending, Skip passes 8191 and
        // this one write gives the file its end. A hole has at least 4096 bytes, so the
        // subtraction cannot wrap.
        pending_ -= 1;
        uint8_t zero = 0;
        return Write(&zero, 1);
    }

private:
    // Writes count bytes after the pending hole.
    Common::Error Write(const uint8_t* bytes, uint32_t count) {
        // Returning before Skip leaves the hole pending when there is no data yet, so neighbouring
        // holes join into one seek.
        if (count == 0) return Common::Error();
        if (Common::Error e = Skip()) return e;
        o_file::WriteExact(output_, bytes, count);
        if (output_->Failed()) return Taken(output_);
        written_ += count;
        return Common::Error();
    }

    Common::Error Skip() {
        if (pending_ == 0) return Common::Error();
        if (holes_) {
            MarkSparse();
            const int64_t after = output_->SeekCurrent(int64_t(pending_));
            // The new position is checked as well as the error, because data written after a seek
            // that went elsewhere would be misplaced.
            if (output_->Succeeded() && uint64_t(after) == written_ + pending_) {
                written_ += pending_;
                pending_ = 0;
                return Common::Error();
            }
            // The zeros are written instead, but only from where the file
            // is known to stand: data never lands at a guessed place.
            Common::Error refused = Taken(output_);
            const int64_t now = output_->SeekSet(int64_t(written_));
            if (output_->Failed() || uint64_t(now) != written_) {
                output_->ResetError();
                return refused ? refused : Fail(COMMON_HERE, Err::WriteError);
            }
            // Put looks at this flag, so later zeros are treated as data and no further seek is
            // tried.
            holes_ = false;
        }
        while (pending_ > 0) {
            const uint32_t piece = pending_ < kHoleBlock ? uint32_t(pending_) : kHoleBlock;
            o_file::WriteExact(output_, zeros_.data(), piece);
            if (output_->Failed()) return Taken(output_);
            written_ += piece;
            pending_ -= piece;
        }
        return Common::Error();
    }

    // Before the first hole: file systems that keep holes only in files so
    // marked are told; an output that refuses is written the same way.
    void MarkSparse() {
        // Runs at most once for an output. An output that has already failed is left alone, so the
        // reset below clears only the refusal of this request.
        if (marked_ || output_->Failed()) return;
        marked_ = true;
        control_message sparse{ControlTag::Sparse};
        output_->Control(&sparse);
        if (output_->Failed()) output_->ResetError();
    }

    ro_file* output_;
    std::vector<uint8_t> zeros_;
    // Between two calls of Put, position_ equals written_ + pending_.
    uint64_t position_ = 0;  // bytes given so far
    uint64_t pending_ = 0;   // zeros given and not yet written
    uint64_t written_ = 0;   // where the output stands
    bool holes_ = true;
    bool marked_ = false;
};

}  // namespace

// The output must be new and stand at its start: the writer counts positions from 0, and a block
// passed over reads as zeros only where nothing was written before.
Common::Error restore_plain_data(i_file* input, ro_file* output, backup_callback* callback) {
    std::vector<uint8_t> buffer(kPiece);
    SparseWriter writer(output);
    uint64_t total = 0;
    for (;;) {
        uint32_t n = 0;
        input->Read(buffer.data(), kPiece, n);
        if (input->Failed()) return Taken(input);
        // The end of the input is the only place where a closing hole can be turned into file
        // size.
        if (n == 0) return writer.Finish();
        if (Cancelled(callback)) return Fail(COMMON_HERE, Err::Cancelled);
        if (Common::Error e = writer.Put(buffer.data(), n)) return e;
        total += n;
        if (callback) callback->report_progress(total);
    }
}

// Unpacks a chain of records, each a 20-byte header with the id at 0, the data size at 8 and the
// name size at 16, followed by name and data. Unnamed data and sparse records are written to the
// output; others are skipped. Here position is where the output stands, and end is the furthest
// point the blocks have claimed.
Common::Error restore_stream_data(i_file* input, ro_file* output, backup_callback* callback) {
    uint64_t position = 0, end = 0, total = 0;
    std::vector<uint8_t> buffer(kPiece);
    for (;;) {
        uint8_t header[kStreamHeader];
        uint32_t got = 0;
        if (!ReadUpTo(input, header, kStreamHeader, got)) return Taken(input);
        // The input may end only between records; a header that is cut short is an error.
        if (got == 0) break;
        if (got < kStreamHeader) return Fail(COMMON_HERE, Err::EndOfFile);
        uint32_t id = GetLe32(header);
        uint64_t size = GetLe64(header + 8);
        uint32_t name_size = GetLe32(header + 16);
        uint64_t offset = 0, length = size;
        if (name_size != 0 || (id != kStreamData && id != kStreamSparse)) {
            if (Common::Error e = Skip(input, uint64_t(name_size) + size, callback)) return e;
            continue;
        }
        if (id == kStreamSparse) {
            if (size < 8) return Fail(COMMON_HERE, Err::Corrupted);
            uint8_t at[8];
            if (Common::Error e = ReadAll(input, at, 8)) return e;
            offset = GetLe64(at);
            // A sparse record starts with its 8-byte file offset, which counts in size: a size of
            // 4104 carries 4096 bytes of data.
            length = size - 8;
        }
        // Blocks must come in rising order without overlap. Taking offset from the limit, instead
        // of adding length to it, keeps the test itself from overflowing. A plain data record has
        // offset 0, so it is refused once earlier blocks have moved end.
        if (offset < end || offset > uint64_t(INT64_MAX) || length > uint64_t(INT64_MAX) - offset)
            return Fail(COMMON_HERE, Err::Corrupted);
        end = offset + length;
        // An empty block only moves end and causes no seek; the step after the loop turns it into
        // file size.
        if (length > 0 && offset > position) {
            output->SeekCurrent(int64_t(offset - position));
            if (output->Failed()) return Taken(output);
            position = offset;
        }
        while (length > 0) {
            if (Cancelled(callback)) return Fail(COMMON_HERE, Err::Cancelled);
            uint32_t piece = length < kPiece ? uint32_t(length) : kPiece;
            if (Common::Error e = ReadAll(input, buffer.data(), piece)) return e;
            if (Cancelled(callback)) return Fail(COMMON_HERE, Err::Cancelled);
            o_file::WriteExact(output, buffer.data(), piece);
            if (output->Failed()) return Taken(output);
            length -= piece;
            position += piece;
            total += piece;
            if (callback) callback->report_progress(total);
        }
    }
    // With end at 1048576 and position at 65536, the seek moves 983039 bytes forward and the
    // single zero lands at 1048575.
    if (end > position) {
        // A file that ends in a hole still gets its full size.
        output->SeekCurrent(int64_t(end - 1 - position));
        if (output->Failed()) return Taken(output);
        uint8_t zero = 0;
        o_file::WriteExact(output, &zero, 1);
        if (output->Failed()) return Taken(output);
    }
    return Common::Error();
}

// ---------------------------------------------------------------------------

NTBackupStreamData::~NTBackupStreamData() {
    // The input given to the constructor belongs to this object.
    delete input_;
}

// Steps to the next record that carries file data; false with an error
// recorded, end set when the element has no more records.
bool NTBackupStreamData::NextRecord(bool delivered_some, bool& end) {
    end = false;
    for (;;) {
        if (Cancelled(callback_)) {
            RecordError(COMMON_HERE, Err::Cancelled);
            return false;
        }
        uint8_t header[kStreamHeader];
        uint32_t got = 0;
        if (!ReadUpTo(input_, header, kStreamHeader, got)) {
            SetError(Taken(input_));
            return false;
        }
        if (got == 0) {
            end = true;
            return true;
        }
        if (got < kStreamHeader) {
            // The bytes of this call are delivered; the next call reports it.
            if (delivered_some) {
                truncated_ = true;
                end = true;
                return true;
            }
            RecordError(COMMON_HERE, Err::EndOfFile);
            return false;
        }
        uint32_t id = GetLe32(header);
        uint64_t size = GetLe64(header + 8);
        uint32_t name_size = GetLe32(header + 16);
        if (name_size == 0 && id == kStreamData) {
            // A size of 0 is allowed: Read finds left_ still empty and asks for the next record.
            left_ = size;
            return true;
        }
        if (name_size == 0 && id == kStreamSparse) {
            if (size < 8) {
                RecordError(COMMON_HERE, Err::Corrupted);
                return false;
            }
            uint8_t at[8];
            if (Common::Error e = ReadAll(input_, at, 8)) {
                SetError(e);
                return false;
            }
            // A plain stream has no holes: the block must follow on.
            if (GetLe64(at) != position_) {
                RecordError(COMMON_HERE, Err::Corrupted);
                return false;
            }
            left_ = size - 8;
            return true;
        }
        // Named records and other ids hold no file contents, so name and data are passed over
        // together.
        if (Common::Error e = Skip(input_, uint64_t(name_size) + size, callback_)) {
            SetError(e);
            return false;
        }
    }
}

// Fills the request across record borders: with records of 100 and 50 bytes, a read of 120 takes
// 100 from the first and 20 from the second, and left_ stays at 30. Fewer bytes come back only at
// the end or on an error, and count then tells how many were delivered before it.
void NTBackupStreamData::Read(void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    if (Failed()) return;
    // Tested before ended_, which was set in the same earlier call; in the other order the cut-off
    // header would pass for a normal end.
    if (truncated_) {
        truncated_ = false;
        RecordError(COMMON_HERE, Err::EndOfFile);
        return;
    }
    if (ended_) return;
    auto* out = static_cast<uint8_t*>(buffer);
    while (count < size) {
        if (left_ == 0) {
            bool end = false;
            if (!NextRecord(count > 0, end)) return;
            if (end) {
                ended_ = true;
                return;
            }
            continue;
        }
        if (Cancelled(callback_)) {
            RecordError(COMMON_HERE, Err::Cancelled);
            return;
        }
        uint32_t piece = size - count;
        // The comparison is made in 64 bits, and the cast follows only when left_ is the smaller
        // value, so no large record size is cut.
        if (piece > left_) piece = uint32_t(left_);
        if (Common::Error e = ReadAll(input_, out + count, piece)) {
            SetError(e);
            return;
        }
        // These move only after the whole piece arrived. position_ must stay the count of bytes
        // delivered, since NextRecord compares it with the offset of a sparse block.
        count += piece;
        left_ -= piece;
        position_ += piece;
    }
}
