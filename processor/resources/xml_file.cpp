/*
 * Adapts the file layer's streams to the byte sources and sinks that the XML reader and writer
 * use. The functions wrap the file in an adapter on the stack and pass it on, so the adapter never
 * owns the file and errors remain with the file after the call.
 */
#include "processor/resources/xml_file.h"

#include <vector>

#include "file/memory_file.h"

namespace Processor {

// Seeking by 0 tells the position without moving it: size 100 at position 40 leaves 60. If either
// call fails or the position lies past the end, remaining_ stays -1, meaning unknown.
FileByteSource::FileByteSource(ri_file* file) : file_(file) {
    int64_t size = file->GetSize();
    int64_t at = file->SeekCurrent(0);
    if (file->Succeeded() && size >= at) remaining_ = size - at;
}

uint32_t FileByteSource::Read(void* buffer, uint32_t size) {
    uint32_t count = 0;
    file_->Read(buffer, size, count);
    // Stops at 0 when more arrives than was counted, as from a file that grew meanwhile; a
    // negative result would read as unknown.
    if (remaining_ >= 0) remaining_ = count > remaining_ ? 0 : remaining_ - count;
    return count;
}

void FileByteSource::RecordError(const Common::Error& error) {
    // An earlier error of the file itself is kept, as it is nearer the cause.
    if (!file_->Failed()) file_->SetError(error);
}

uint32_t FileByteSink::Write(const void* buffer, uint32_t size) {
    uint32_t count = 0;
    file_->Write(buffer, size, count);
    return count;
}

void FileByteSink::RecordError(const Common::Error& error) {
    if (!file_->Failed()) file_->SetError(error);
}

bool ParseXmlStream(XmlDocument& document, i_file* file, int32_t& line, int32_t& column,
                    std::string* problem) {
    FileByteSource source(file);
    return ParseXmlStream(document, source, line, column, problem);
}

// Same body as above, but the static type ri_file picks the constructor that measures the rest.
bool ParseXmlStream(XmlDocument& document, ri_file* file, int32_t& line, int32_t& column,
                    std::string* problem) {
    FileByteSource source(file);
    return ParseXmlStream(document, source, line, column, problem);
}

bool XmlToText(const XmlDocument& document, o_file* file, uint32_t flags) {
    FileByteSink sink(file);
    return XmlToText(document, sink, flags);
}

rio_file* TextAsBinary(const XmlElement& element) {
    std::vector<uint8_t> bytes;
    if (!element.TextAsBinary(bytes) || bytes.size() > kMemoryFileLimit) return nullptr;
    rio_file* file = create_memory_file();
    if (!file) return nullptr;
    o_file::WriteExact(file, bytes.data(), uint32_t(bytes.size()));
    // Writing leaves the position at the end, where the caller would read nothing.
    file->SeekSet(0);
    if (file->Failed()) {
        delete file;
        return nullptr;
    }
    return file;
}

void SetTextFromStream(XmlElement& element, i_file* file) {
    FileByteSource source(file);
    element.SetTextFromStream(source);
}

}  // namespace Processor
