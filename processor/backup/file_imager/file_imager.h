// The file-level archive behind the archive locations: the builders (a new
// archive, or an incremental or differential pit appended to one) and the
// reader, over the archive container, and the factory that the locations
// call once it is installed.
//
// Rules:
// - A builder or reader never throws: errors are returned.
// - Work runs as an activity published under the object's lock before it
//   runs and removed after it ends, so a cancel from another thread reaches
//   exactly the running work or none.
// - The incremental builder is made only when its archiver opens on the
//   stream; the reader only when the stream holds a file-level archive. In
//   both other cases the stream stays with the caller.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/backup/file_archive.h"

namespace DaProcessor {

// A builder of a new archive over the output stream (taken).
std::unique_ptr<FileBackupBuilder> CreateSimpleFileBackupBuilder(std::unique_ptr<o_file> output);
// An appending builder (differential: compare with the first pit); null
// with the archiver's error when the stream holds no archive it can open,
// and the stream is then given back.
std::unique_ptr<FileBackupBuilder> CreateFileBackupIncrementalBuilder(
    std::unique_ptr<rio_file>& stream, bool differential, Common::Error* error = nullptr);
// A reader when the stream holds a file-level archive (the stream is then
// taken); else null with the essence's error, and the stream stays.
std::unique_ptr<FileBackupReader> CreateFileBackupReader(std::unique_ptr<ri_file>& stream,
                                                         Common::Error* error = nullptr);

// The factory over the three. Installing it makes it the locations'
// factory and the check operation's verifier of file-level archives.
FileArchiveFactory& TheFileArchiveFactory();
void InstallFileArchive();

}  // namespace DaProcessor
