// One XML log file of an operation as the log viewer holds it: read and
// parsed on first demand, kept until unloaded, with the status its events
// give. Every file item of one file shares one stub by reference count.
//
// Log files are outside input (anything matching the mask in a log folder):
// they are read through the XML reader, and a file that does not parse into
// a document with a root element loads as no document with status 1.
#pragma once

#include <cstdint>
#include <memory>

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

    // Reads the file once; the document when it has a root element, else
    // null. A failed read is not repeated until unload. The document stays
    // valid for whoever holds it, also across an unload.
    std::shared_ptr<const Processor::XmlDocument> load();
    // Frees the document; the next load reads the file again.
    void unload();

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
    // Present once loaded; it may hold no root (the file did not parse).
    std::shared_ptr<Processor::XmlDocument> document_;
    uint32_t status_ = 0;
};

// A decimal attribute as a 64-bit signed value (event times): absent or not
// a number, or out of range, gives the fallback or 0 as the 32-bit readers do.
int64_t LogAttributeSigned64(const Processor::XmlElement& element, const char* attribute,
                             int64_t fallback);
