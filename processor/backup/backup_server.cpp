/*
 * Passes requests for a backup server on to a table of client entries, and answers with a
 * NetworkDisconnected record when an entry that a call needs is null. The stream functions take
 * their references by value and either move them into the client entry or drop them on refusal, so
 * the caller gives them up in both cases. ServerConnect and the archive query first split a
 * location into server and path. The archive query then makes two control calls that share one
 * record, and ServerOpenArchiveInfo puts a query in front of that.
 */
#include "processor/backup/backup_server.h"

#include <cstring>

#include "processor/errors_runtime.h"

namespace DaProcessor {

using Processor::String;
namespace Err = Processor::Err;

namespace {

// Fetched again at each use and not cached here, so the functions below go by the entries as they
// are at the time of the call.
const BackupServerClient::Entries& Table() {
    return TheBackupServerClient().entries;
}

Common::Error Absent() {
    return Common::MakeErrorRecord(COMMON_HERE, Err::NetworkDisconnected);
}

// What a missing entry does with what it was handed: the references go
// (once), the caller hears 0x40015.
ServerRef Refuse(Common::Error& error, ServerRef& first, ServerRef* second = nullptr) {
    // These are the calling function's own parameters, not yet moved from, because the entry
    // checks come before any std::move.
    first.Reset();
    if (second) second->Reset();
    error = Absent();
    return ServerRef();
}

}  // namespace

// Judged by the control entry alone. The stream functions test other entries, so true here does
// not promise that they will be accepted.
bool BackupServerClientPresent() {
    return Table().control != nullptr;
}

Common::Error ServerControl(void* object, uint32_t code, void* record) {
    if (!Table().control) return Absent();
    return Table().control(object, code, record);
}

ServerRef ServerOpenWriteStream(void* object, const void* data, ServerRef write, uint64_t number,
                                const char16_t* path, bool flag, uint64_t first, uint64_t second,
                                Common::Error& error) {
    // Cleared before the entry check, so a record left from an earlier call cannot pass for the
    // result of this one.
    error.Reset();
    if (!Table().write) return Refuse(error, write);
    return Table().write(object, data, std::move(write), number, path, flag, first, second, error);
}

// The form without a number passes 0 for it.
ServerRef ServerOpenWriteStream(void* object, const void* data, ServerRef write,
                                const char16_t* path, bool flag, uint64_t first, uint64_t second,
                                Common::Error& error) {
    return ServerOpenWriteStream(object, data, std::move(write), 0, path, flag, first, second,
                                 error);
}

ServerRef ServerOpenReadWriteStream(void* object, const void* data, ServerRef read, ServerRef write,
                                    uint64_t number, const char16_t* path, bool flag,
                                    uint64_t first, uint64_t second, Common::Error& error) {
    error.Reset();
    // The write entry says whether a client is there at all.
    if (!Table().write || !Table().readWrite) return Refuse(error, read, &write);
    return Table().readWrite(object, data, std::move(read), std::move(write), number, path, flag,
                             first, second, error);
}

ServerRef ServerOpenReadWriteStream(void* object, const void* data, ServerRef read, ServerRef write,
                                    const char16_t* path, bool flag, uint64_t first,
                                    uint64_t second, Common::Error& error) {
    return ServerOpenReadWriteStream(object, data, std::move(read), std::move(write), 0, path, flag,
                                     first, second, error);
}

ServerRef ServerOpenStream(void* object, const void* data, ServerRef iface, const char16_t* path,
                           Common::Error& error) {
    error.Reset();
    if (!Table().open) return Refuse(error, iface);
    // Scratch space for the entry's buffer argument. It lives only for this call and its content
    // is dropped; ServerOpenReader hands the caller's buffer to the same entry instead.
    uint8_t record[16] = {};
    return Table().open(object, data, std::move(iface), path, record, error);
}

ServerRef ServerOpenReader(void* object, const void* data, ServerRef read, const char16_t* path,
                           void* buffer, Common::Error& error) {
    error.Reset();
    if (!Table().open) return Refuse(error, read);
    return Table().open(object, data, std::move(read), path, buffer, error);
}

// Needs the write entry as well as its own, like ServerQuery2; ServerQuery3 depends on its own
// entry alone.
Common::Error ServerQuery1(void* object, void* first, void* second) {
    if (!Table().write || !Table().query1) return Absent();
    return Table().query1(object, first, second);
}

Common::Error ServerQuery2(void* object, const char16_t* first, const char16_t* second) {
    if (!Table().write || !Table().query2) return Absent();
    return Table().query2(object, first, second);
}

Common::Error ServerQuery3(void* object, void* first, void* second) {
    if (!Table().query3) return Absent();
    return Table().query3(object, first, second);
}

Common::Error ServerConnect(ServerRef& connection, const String& location) {
    // A held connection is dropped and success returned with the reference empty, before the
    // location is looked at. Connecting elsewhere therefore takes a second call.
    if (connection) {
        connection.Reset();
        return Common::Error();
    }
    String server, rest;
    // Parsed before the entries are checked, so a malformed location reports its own error even
    // when no client is there.
    if (Common::Error e = ParseServerPath(location, server, rest)) return e;
    if (!Table().write || !Table().connect) return Absent();
    const std::u16string name = server.ToU16();
    return Table().connect(connection, name.c_str());
}

Common::Error ServerArchiveInfo(void* object, uint8_t (&info)[kServerArchiveInfoSize], String& path,
                                const String& location) {
    // Both outputs are cleared first, so every failure below leaves zeros and an empty path.
    std::memset(info, 0, sizeof info);
    path.remove();
    String server, rest;
    if (Common::Error e = ParseServerPath(location, server, rest)) return e;
    // The record of the two control codes: the server and the path asked
    // about, then the client's answer.
    struct Record {
        std::u16string server;
        std::u16string path;
        uint8_t answer[kServerArchiveInfoSize] = {};
        // Stays false unless the client sets it, which tells an answer of all zeros from no
        // answer.
        bool answered = false;
    } record{server.ToU16(), rest.ToU16()};
    // The open code must succeed before the info code is sent, and both get the same record.
    if (Common::Error e = ServerControl(object, kServerControlOpen, &record)) return e;
    if (Common::Error e = ServerControl(object, kServerControlArchiveInfo, &record)) return e;
    if (!record.answered) return Common::MakeErrorRecord(COMMON_HERE, Err::NotFound);
    std::memcpy(info, record.answer, sizeof info);
    // The path comes from the location asked about, not from the client's answer, and stays empty
    // when the location names only a server.
    if (!rest.isEmpty()) path = rest;
    return Common::Error();
}

Common::Error ServerOpenArchiveInfo(void* object, const char16_t* first, const char16_t* second,
                                    uint8_t (&info)[kServerArchiveInfoSize], String& path,
                                    const String& location) {
    // Cleared here too, because the two returns below come before ServerArchiveInfo does it.
    std::memset(info, 0, sizeof info);
    path.remove();
    if (!object) return Absent();
    if (Common::Error e = ServerQuery2(object, first, second)) return e;
    return ServerArchiveInfo(object, info, path, location);
}

}  // namespace DaProcessor
