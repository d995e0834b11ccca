// The items through which the log viewer reaches log files and their
// messages: one root item above the files, a file item per log file (all
// items of one file share its stub), and a message item per event, made
// anew by every pass of a file's message iterator.
#pragma once

#include <cstdint>
#include <memory>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_browser_iter.h"
#include "processor/object.h"
#include "processor/xml.h"
#include "products/imager/logview/fxq_log_file_stub.h"
#include "products/imager/logview/fxq_log_reader.h"

// Field ids of getFieldText and compareField.
namespace LogField {
constexpr uint32_t Number = 0;
constexpr uint32_t Module = 1;
constexpr uint32_t Code = 2;
constexpr uint32_t Date = 3;
constexpr uint32_t Time = 4;
constexpr uint32_t DateTime = 5;
constexpr uint32_t Message = 6;
constexpr uint32_t MessageLine = 7;
constexpr uint32_t FileNameText = 8;
constexpr uint32_t Description = 9;
}  // namespace LogField

class FXQLogBrowserItem : public FXQBrowserItem {
    FXDECLARE(FXQLogBrowserItem)
public:
    enum : int32_t { TypeRoot = 0, TypeFile = 1, TypeMessage = 2 };

    FXQLogBrowserItem() = default;

    virtual int32_t getType() const { return -1; }
    virtual const FXQLogBrowserItem* getParent() const { return nullptr; }
    virtual bool isRoot() const { return false; }
    virtual bool isMessage() const { return false; }
    virtual uint32_t getNumber() const { return 0; }
    virtual uint32_t getFileNumber() const { return 0; }
    virtual FXString getUuid() const { return FXString(); }
    virtual uint32_t getLevel() const { return 0; }
    // True when the item has the field; out is set only then.
    virtual bool getFieldText(uint32_t field, FXString& out) const;
    // -1, 0 or 1.
    virtual int32_t compareField(uint32_t field, const FXQLogBrowserItem* other) const;

    // The item as a log item, or null for an item of another kind.
    static const FXQLogBrowserItem* cast(const FXQBrowserItem* item);
};

class FXQLogBrowserRootItem : public FXQLogBrowserItem {
    FXDECLARE(FXQLogBrowserRootItem)
public:
    FXQLogBrowserRootItem() = default;
    int32_t getType() const override { return TypeRoot; }
    bool isRoot() const override { return true; }
    bool isContainer() const override { return true; }
    // 1 for another root item, 2 for anything else.
    int32_t getRelation(const FXQBrowserItem* other) const override;
    FXQBrowserItem* clone() const override { return new FXQLogBrowserRootItem; }
};

class FXQLogBrowserFile : public FXQLogBrowserItem {
    FXDECLARE(FXQLogBrowserFile)
public:
    FXQLogBrowserFile() = default;
    // A new stub for the entry of the folder.
    FXQLogBrowserFile(i_dir* folder, i_dir::iterator* entry);
    explicit FXQLogBrowserFile(Processor::RefPtr<FXQLogBrowserFileStub> stub)
        : stub_(std::move(stub)) {}

    int32_t getType() const override { return TypeFile; }
    bool isContainer() const override { return true; }
    FXString getName() const override;
    uint32_t getNumber() const override;
    uint32_t getFileNumber() const override { return getNumber(); }
    // Loads the file.
    FXString getUuid() const override;
    // Only the file name text.
    bool getFieldText(uint32_t field, FXString& out) const override;
    // Files: 1 when in the same folder with the same name; messages: 2 when
    // the message's file is this one.
    int32_t getRelation(const FXQBrowserItem* other) const override;
    FXQBrowserItem* clone() const override { return new FXQLogBrowserFile(stub_); }

    // The status after loading (LogStatus).
    uint32_t status() const;
    // Writes the file's document as XML (byte-order mark, declaration,
    // indented) to the stream; false when there is no document or the
    // stream failed. The document is parsed for the save only.
    bool saveTo(o_file* stream) const;

    FXQLogBrowserFileStub* stub() const { return stub_.Get(); }

private:
    Processor::RefPtr<FXQLogBrowserFileStub> stub_;
};

class FXQLogBrowserMessage : public FXQLogBrowserItem {
    FXDECLARE(FXQLogBrowserMessage)
public:
    FXQLogBrowserMessage() = default;
    // From an event of the file as its pass read it (the message cut for
    // the list, with the cut marker).
    // ordinal: the event's place among the children of the root, from 0.
    FXQLogBrowserMessage(const FXQLogBrowserFile& file, const LogRead::Event& event,
                         uint64_t ordinal);
    FXQLogBrowserMessage(const FXQLogBrowserMessage& other);
    FXQLogBrowserMessage& operator=(const FXQLogBrowserMessage&) = delete;
    ~FXQLogBrowserMessage() override;

    int32_t getType() const override { return TypeMessage; }
    bool isMessage() const override { return true; }
    const FXQLogBrowserItem* getParent() const override { return parent_; }
    uint32_t getNumber() const override { return number_; }
    uint32_t getFileNumber() const override { return parent_ ? parent_->getNumber() : 0; }
    uint32_t getLevel() const override { return level_; }
    uint32_t getModule() const { return module_; }
    uint32_t getCode() const { return code_; }
    int64_t getTime() const { return time_; }
    const FXString& getText() const { return text_; }
    // True when the message was longer than the list keeps.
    bool isCut() const { return cut_; }
    uint64_t getOrdinal() const { return ordinal_; }
    // The message as the message view shows it: read anew from the event's
    // place in the file as far as LogRead::kViewTextUnits (with the cut
    // marker when it goes on); the list's text when the file cannot give
    // it (changed, gone) or the message was whole anyway.
    FXString readViewText() const;
    bool getFieldText(uint32_t field, FXString& out) const override;
    int32_t compareField(uint32_t field, const FXQLogBrowserItem* other) const override;
    // 1 for the message of the same number in the same file, else 0.
    int32_t getRelation(const FXQBrowserItem* other) const override;
    FXQBrowserItem* clone() const override { return new FXQLogBrowserMessage(*this); }

private:
    FXQLogBrowserFile* parent_ = nullptr;
    uint32_t number_ = 0;
    uint32_t level_ = 0;
    uint32_t module_ = 0;
    uint32_t code_ = 0;
    int64_t time_ = 0;  // seconds since 1970-01-01
    FXString text_;
    // Of the event in the file (64-bit: a log may pass 4 GiB).
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
    uint64_t ordinal_ = 0;
    bool cut_ = false;
};

// The messages of one file, in document order; every pass reads the file
// anew and makes new items. At most as many as the load counted come.
class FXQLogBrowserFileIterator : public FXQBrowserIterator {
public:
    explicit FXQLogBrowserFileIterator(const FXQLogBrowserFile* file);
    // Starts at the event of that ordinal (from 0), reading the file from a
    // place the load noted near it rather than from its start.
    FXQLogBrowserFileIterator(const FXQLogBrowserFile* file, uint64_t from);
    void next() override;

protected:
    bool firstOwn() override;
    bool hasOwnChild() override;
    void computeCurrent() override;

private:
    const FXQLogBrowserFile* file() const;

    // The file read event by event; one event at hand at a time.
    struct Pass;
    std::shared_ptr<Pass> pass_;
    LogRead::Event event_;
    bool atEvent_ = false;
    uint64_t position_ = 0;
    uint64_t from_ = 0;
};

namespace LogMessages {
// The value the next message without an "id" would get; every message made
// from an element takes one (copies do not).
uint32_t peekCounter();
}  // namespace LogMessages
