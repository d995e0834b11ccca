// The "$EFS" attribute of an encrypted file: its header and its DDF and DRF
// arrays of key entries. This system holds no means of opening the keys
// stored there, so a request for the file's key always ends in an error:
// 0x4000d when the layout is damaged (lengths, offsets or entries outside
// the data), 0x40014 (no key) for every sound one. Reads of decrypted data
// therefore fail, while backups keep the encrypted bytes as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ntfs {

class BaseFileRecord;

class EFSData {
public:
    virtual ~EFSData() = default;
    // The file encryption key; never returns normally here.
    virtual std::vector<uint8_t> GetKey() = 0;
};

// The record's attribute of type 0x100 named "$EFS"; none: 0x4000d.
std::unique_ptr<EFSData> CreateEFSData(BaseFileRecord& record);

// The key search over the bytes of a "$EFS" attribute: checks the header
// and walks the arrays with every entry, credential and thumbprint kept
// inside the data; never returns normally.
[[noreturn]] void FindEfsKey(const uint8_t* data, size_t size);

}  // namespace ntfs
