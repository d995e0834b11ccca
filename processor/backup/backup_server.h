// The entry points through which archive locations on a backup server
// ("bsp://server/path") reach the backup-server client, and the thin calls
// over them. No client is part of this system: the table (the client's
// entries of BackupServerClient) stays empty, so every call checks its
// arguments and then reports that the client is absent (0x40015).
//
// Rules:
// - A call that cannot reach its entry releases the callbacks or the
//   interface handed to it (the entry would have taken them over), exactly
//   once, before it reports 0x40015.
// - A malformed location fails with 0x40011 before the client is asked.
// - Errors go to the caller's error out-parameter or into the result, as
//   each call says.
#pragma once

#include <cstdint>

#include "processor/backup/archive_location.h"
#include "processor/error.h"
#include "processor/object.h"
#include "processor/string.h"

namespace DaProcessor {

using ServerRef = Processor::AutoRef<Processor::Interface>;

// The size of the archive information the client answers.
constexpr size_t kServerArchiveInfoSize = 200;
// The control codes of the archive information.
constexpr uint32_t kServerControlOpen = 0x80;
constexpr uint32_t kServerControlArchiveInfo = 0x87;

// True when the client's control entry is set.
bool BackupServerClientPresent();

// The control entry, or 0x40015.
Common::Error ServerControl(void* object, uint32_t code, void* record);

// The write stream of the path: the error out-parameter is cleared, then
// the write entry is called; without it the write callback is released,
// the error is 0x40015 and the result none.
ServerRef ServerOpenWriteStream(void* object, const void* data, ServerRef write, uint64_t number,
                                const char16_t* path, bool flag, uint64_t first, uint64_t second,
                                Common::Error& error);
ServerRef ServerOpenWriteStream(void* object, const void* data, ServerRef write,
                                const char16_t* path, bool flag, uint64_t first, uint64_t second,
                                Common::Error& error);
// The same with the read/write entry (present when the write entry is),
// releasing both callbacks.
ServerRef ServerOpenReadWriteStream(void* object, const void* data, ServerRef read, ServerRef write,
                                    uint64_t number, const char16_t* path, bool flag,
                                    uint64_t first, uint64_t second, Common::Error& error);
ServerRef ServerOpenReadWriteStream(void* object, const void* data, ServerRef read, ServerRef write,
                                    const char16_t* path, bool flag, uint64_t first,
                                    uint64_t second, Common::Error& error);
// The open entry with an interface and a fresh 16-byte record, or with a
// read callback and the caller's buffer.
ServerRef ServerOpenStream(void* object, const void* data, ServerRef iface, const char16_t* path,
                           Common::Error& error);
ServerRef ServerOpenReader(void* object, const void* data, ServerRef read, const char16_t* path,
                           void* buffer, Common::Error& error);

Common::Error ServerQuery1(void* object, void* first, void* second);
Common::Error ServerQuery2(void* object, const char16_t* first, const char16_t* second);
Common::Error ServerQuery3(void* object, void* first, void* second);

// A held connection is released (the reference left empty) and that is
// success; else the location is parsed and the connect entry called with
// the server name.
Common::Error ServerConnect(ServerRef& connection, const Processor::String& location);

// The archive information of the location's path: both outputs cleared,
// the location parsed, control codes 0x80 then 0x87 sent; the path is the
// rest of the location when that is not empty.
Common::Error ServerArchiveInfo(void* object, uint8_t (&info)[kServerArchiveInfoSize],
                                Processor::String& path, const Processor::String& location);
// Query 2 with the two strings, then the archive information; a null
// object is 0x40015.
Common::Error ServerOpenArchiveInfo(void* object, const char16_t* first, const char16_t* second,
                                    uint8_t (&info)[kServerArchiveInfoSize],
                                    Processor::String& path, const Processor::String& location);

}  // namespace DaProcessor
