// Finding the pits of an archive file, and checking a whole archive.
//
// The depository reads the trailer at the end of the file, the newest
// pit's header section and the earlier pits' header copies it carries;
// older pits of archives whose sections carry no copies are found by
// following pit starts backwards, each step landing strictly before the
// pit read last and with a lower pit number (0x4000d otherwise, so a
// damaged start can never make it read one section for ever).
//
// A file whose last bytes are not a trailer (an append that was killed or
// failed) is searched backwards for the last trailer whose header section
// reads and ends exactly at that trailer; the archive opens at that pit and
// End() says where it ends, so the next append starts there.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "archive/activity.h"
#include "archive/header.h"
#include "archive/stored_file.h"

namespace Archive {

class PitImpl;

class Depository {
public:
    Depository(ri_file* archive, Common::Error& error);
    virtual ~Depository();
    Depository(const Depository&) = delete;
    Depository& operator=(const Depository&) = delete;

    bool HasPit() const { return newest_ != nullptr; }
    uint32_t PitCount() const;
    bool CheckPassword(const std::u16string& password) const;
    // Owned by the depository; null with 0x170002 (no pit) or 0x170003.
    PitImpl* GetPit(uint32_t number, Common::Error& error);
    PitImpl* Newest() { return newest_; }
    // The stored data of an item.
    virtual std::unique_ptr<i_file> OpenItem(const Header::Item& item, Common::Error& error);

    // The offset behind the newest complete pit's trailer (the file's size
    // unless its end was damaged).
    uint64_t End() const { return end_; }
    // Every pit header down to pit 0 (loading older sections as needed),
    // oldest first; raises the error of a section that cannot be read.
    void Headers(std::vector<PitHeader>& out);
    ri_file* File() { return file_; }
    CachedFile* Cache() { return &cache_; }

private:
    // The constructor's work and GetPit's, raising their errors.
    void Open();
    PitImpl& FindPit(uint32_t number);
    // Reads the pits of the section whose trailer ends there; raises the
    // error that ended it when it gave no pit.
    void ReadSection(uint64_t trailer_end);
    // Reads older sections until a pit of that number or below is loaded.
    void LoadDownTo(uint32_t number);
    // The trailer end of the last good pit when the file does not end with
    // one; 0 when none is found.
    uint64_t FindLastGoodTrailer(uint64_t size);
    bool SectionEndsAt(uint64_t header_position, uint64_t trailer_start);

    ri_file* file_;
    CachedFile cache_;
    PitImpl* newest_ = nullptr;
    std::list<std::unique_ptr<PitImpl>> pits_;
    uint64_t end_ = 0;
};

// Checks every record of every pit and that the pits tile the file with
// their trailers, on every processor.
class Verifier final : public ActivityImpl<Slider> {
public:
    Verifier(ri_file* archive, Progress* sink) : file_(archive), sink_(sink) {}
    Common::Error Run() override;

private:
    void Check();
    // One reader through the whole file.
    void CheckInOrder(Slider& slider);

    ri_file* file_;
    Progress* sink_;
    uint64_t size_ = 0;
};

}  // namespace Archive
