// The trace file sink: trace events written as a UTF-8 XML log file.
//
//   EF BB BF <?xml version="1.0" encoding="UTF-8" ?>
//   <log uuid="..." product="..." version="1.0" build="0" task="..." >
//   	<event id="1" level="2" module="1" code="7" time="..." message="..."/>
//   	<event ... message="..." >
//   		<field name="size" type="TULong">
//   			5
//   		</field>
//   	</event>
//   </log>
//
// Lines end in CR LF. Texts are escaped for attributes and character data
// alike. Every event goes to the file in one write as soon as it comes, so
// the file holds all events up to a crash of the process; the sync to the
// medium is batched (at most one per second, and after every error event).
#pragma once

#include <cstdint>
#include <string>

#include "file/dir.h"
#include "processor/error.h"
#include "processor/string.h"
#include "processor/trace.h"

namespace Processor {

// The numbers the log header names the program's version by.
struct ProgramVersion {
    int32_t major = 1;
    int32_t minor = 0;
    int32_t build = 0;
};
const ProgramVersion& TheProgramVersion();

// The suffix of the operations' log files.
constexpr const char16_t* kLogFileSuffix = u".vrx.log";

class FileTrace {
public:
    virtual ~FileTrace();

    // Registers the sink with the trace (once); fails quietly when every
    // binding is taken.
    virtual void attach() = 0;
    virtual void detach() = 0;
    virtual void writeText(int32_t level, uint32_t module, uint32_t code, const char16_t* text) = 0;
    virtual void writeEvent(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                            const TraceField* fields, uint32_t count) = 0;
    virtual void writeError(int32_t level, const Common::Error& error) = 0;
    // Whether deleting the sink writes the closing "</log>" line; a writer
    // that leaves it off lets a later sink continue the file in append mode.
    virtual void setCloseLog(bool close) = 0;
    // Hands the log path and the argument to the local root folder's
    // writable side, which does not support it: nothing changes.
    virtual void applyToFile(uint32_t argument);
    virtual bool isOpen() = 0;

    // The sink of folder's path followed by name; append continues a log
    // whose last event has an id. Null when the file cannot be opened.
    static FileTrace* create(i_dir* folder, const String& name, bool append);
    // The same in the folder "Logs" of the home storage folder.
    static FileTrace* createInLogs(const String& name, bool append);
};

// A fresh identifier text followed by the suffix (the suffix alone when no
// identifier can be made).
String MakeLogFileName(const String& suffix);

// Appends the text as UTF-8 with "&lt;", "&amp;", "&quot;" and numeric
// entities for blanks that XML would fold and for tab, CR and LF. Characters
// outside the BMP become one 4-byte sequence; control characters that XML
// 1.0 cannot carry even as entities become their visible pictures
// (U+2400 + code) and lone surrogates and non-characters U+FFFD, so that
// every log reads back.
void AppendTraceEscaped(std::string& out, const char16_t* text, size_t length);
std::string TraceEscaped(const String& text);

namespace detail {
// Milliseconds between syncs of a log file to its medium; 0 syncs after every
// event (the benchmark compares the two).
void SetLogSyncIntervalForTests(uint32_t milliseconds);
}  // namespace detail

}  // namespace Processor
