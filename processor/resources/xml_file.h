// XML documents read from and written to the file layer's streams.
#pragma once

#include <cstdint>
#include <string>

#include "file/file_object.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"

namespace Processor {

// A readable file as a byte source; failures stay in the file's error state.
// A random-access file also tells how much is left, which lets the binary
// reader refuse false lengths at once.
class FileByteSource : public ByteSource {
public:
    explicit FileByteSource(i_file* file) : file_(file) {}
    explicit FileByteSource(ri_file* file);

    uint32_t Read(void* buffer, uint32_t size) override;
    bool Failed() const override { return file_->Failed(); }
    void RecordError(const Common::Error& error) override;
    int64_t Remaining() const override { return remaining_; }

private:
    i_file* file_;
    int64_t remaining_ = -1;
};

// A writable file as a byte sink.
class FileByteSink : public ByteSink {
public:
    explicit FileByteSink(o_file* file) : file_(file) {}

    uint32_t Write(const void* buffer, uint32_t size) override;
    void Flush() override { file_->Flush(); }
    bool Failed() const override { return file_->Failed(); }
    void RecordError(const Common::Error& error) override;

private:
    o_file* file_;
};

// ParseXmlStream over a file, from its current position.
bool ParseXmlStream(XmlDocument& document, i_file* file, int32_t& line, int32_t& column,
                    std::string* problem = nullptr);
bool ParseXmlStream(XmlDocument& document, ri_file* file, int32_t& line, int32_t& column,
                    std::string* problem = nullptr);
// XmlToText into a file; write failures stay in the file's error state.
bool XmlToText(const XmlDocument& document, o_file* file, uint32_t flags);

// The element's first text decoded from base64 into a new memory file
// positioned at 0 (the caller deletes it); null when the text is not valid
// base64 or no memory file can be made.
rio_file* TextAsBinary(const XmlElement& element);
// The element's first text made from everything the file delivers.
void SetTextFromStream(XmlElement& element, i_file* file);

}  // namespace Processor
