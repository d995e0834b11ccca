// One XML log file of an operation as the log viewer holds it: checked and
// judged on first demand in one streaming pass (fxq_log_reader.h), with the
// uuid and the status its events give, and read again event by event for
// every pass over its messages, so that a log of any size is held in
// bounded memory. Every file item of one file shares one stub by reference
// count.
//
// Log files are outside input (anything matching the mask in a log folder):
// a file that does not parse into a document with a root element (also one
// cut short, or faulty after its first events) loads as no document with
// status 1 and has no messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "processor/mutex.h"
#include "processor/object.h"
#include "processor/xml.h"
#include "toolkit/fx_string.h"

// Statuses of a log file.
namespace LogStatus {
constexpr uint32_t None = 1;
constexpr uint32_t Warnings = 2;
constexpr uint32_t Errors = 3;
constexpr uint32_t Completed = 5;
}  // namespace LogStatus

// Levels of a log event as the viewer reads them.
namespace LogLevel {
constexpr uint32_t Debug = 1;
constexpr uint32_t Information = 2;
constexpr uint32_t Warning = 3;
constexpr uint32_t Error = 4;
constexpr uint32_t Fatal = 5;  // counted as an error
}  // namespace LogLevel

class FXQLogBrowserFileStub : public Processor::RefObject, public Processor::ProtectedObject {
public:
    // folder: the folder the entry was found in (opened again as ".", so the
    // stub keeps it alive); entry: the folder iterator standing at the file.
    FXQLogBrowserFileStub(i_dir* folder, i_dir::iterator* entry);
    FXQLogBrowserFileStub(const FXQLogBrowserFileStub&) = delete;
    FXQLogBrowserFileStub& operator=(const FXQLogBrowserFileStub&) = delete;
    ~FXQLogBrowserFileStub() override;

    // Reads the file once; true when it is a document with a root element.
    // A failed read is not repeated until unload.
    bool load();
    // Forgets what was read; the next load reads the file again.
    void unload();
    // The file opened anew for a pass over its events; null when it has no
    // document, or when its size is no longer the one it had when it was
    // read (the file changed: its events are not those that were judged).
    std::unique_ptr<si_file> openForPass() const;
    // The children of the root found by the load.
    uint64_t getEventCount() const;
    // Where a pass may start to reach the event of the ordinal (from 0)
    // without reading those before it: the ordinal and offset of the nearest
    // event at or before it that the load noted (one in kCheckpointEvery),
    // and the root's name; false without a document.
    static constexpr uint64_t kCheckpointEvery = 4096;
    bool checkpointBefore(uint64_t ordinal, uint64_t& at, uint64_t& offset,
                          std::string& rootName) const;
    // True when every event has an "id" and the ids rise strictly (as the
    // trace file sink writes them): then no two messages share a number.
    bool idsRise() const;
    // The whole document, parsed now (for saving); null without a root.
    std::unique_ptr<Processor::XmlDocument> readDocument() const;

    const FXString& getName() const { return name_; }
    i_dir* getFolder() const { return folder_.get(); }
    uint32_t getFileNumber() const { return number_; }
    // Milliseconds since 1970-01-01 and bytes, from the folder entry (taken
    // anew when the file is read).
    int64_t getTime() const { return time_; }
    int64_t getSize() const { return size_; }
    // Empty until loaded, and for a file without a document.
    FXString getUuid() const;
    // 0 before the first load.
    uint32_t getStatus() const;

private:
    void readFile();

    FXString name_;
    std::unique_ptr<i_dir> folder_;
    uint32_t number_;
    int64_t time_ = 0;
    int64_t size_ = 0;
    FXString uuid_;
    // Set once loaded, whether or not the file parsed.
    bool loaded_ = false;
    bool hasRoot_ = false;
    uint64_t events_ = 0;
    // Offsets of the events 0, kCheckpointEvery, 2 * kCheckpointEvery, ...:
    // eight bytes per thousands of events.
    std::vector<uint64_t> checkpoints_;
    std::string rootName_;
    bool idsRise_ = false;
    uint32_t status_ = 0;
};
