/*
 * Connects a volume with the file-system processors through one parameter block that the queries
 * and the creation request share. Construction fills the block from the volume's sector device,
 * runs the basic query on it, and picks the FAT state when that query reports a FAT type. Format
 * copies a request bag into a separate creation record and sends it along with the block.
 */
#include "fdisk/ver2/file_system.h"

#include <cstring>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"

namespace Fdisk {

// Without a device the sector size and sector count keep the zeros of the base struct.
FileSystem::Impl::Impl(SimpleDisk* device) : made_for_(device) {
    this->device = device;
    if (device) {
        sector_size = device->SectorSize();
        size = device->SectorCount();
    }
    reserved = 0;
    marker = -1;
}

FileSystem::FileSystem(Volume& volume) : volume_(volume) {
    // The plain state goes in first, so the views have an object behind them when the probe fails
    // or finds another file system.
    state_ = std::make_unique<DummyState>(*this);
    parameters_ = std::make_unique<Impl>(volume.GetSimpleDisk());
    Probe();
    // This is the one place where the state is chosen; a later Probe changes the type in the block
    // but not the state.
    if (parameters_->type == fs_fat16 || parameters_->type == fs_fat32)
        state_ = std::make_unique<FAT_State>(*this, *parameters_);
}

FileSystem::~FileSystem() {
    // The FAT state holds a reference into the parameter block, so it has to go before the block
    // does.
    state_.reset();
    parameters_.reset();
}

Common::Error FileSystem::Probe() {
    Common::Error e = RunFileSystemRequest(kFsBasicQuery, *parameters_);
    // A later failure does not clear the flag: it means that a probe has succeeded once, not that
    // the last one did.
    if (!e.Failed()) probed_ = true;
    return e;
}

Common::Error FileSystem::SecondQuery() {
    Common::Error e = RunFileSystemRequest(kFsSecondQuery, *parameters_);
    if (!e.Failed()) second_done_ = true;
    return e;
}

Common::Error FileSystem::ThirdQuery() {
    Common::Error e = RunFileSystemRequest(kFsThirdQuery, *parameters_);
    if (!e.Failed()) third_done_ = true;
    return e;
}

Common::Error FileSystem::Format(const NamedVars::VarContainer& r) {
    CreationParameters c;
    // A request without a type asks for FAT16.
    c.type = r.GetOr(Keys::FS, fs_fat16);
    c.block_size = r.GetOr(Keys::BlockSize, uint8_t(0));
    c.reserved_sectors = r.GetOr(Keys::ReservedSectors, uint16_t(0));
    c.fat_count = r.GetOr(Keys::FATCount, uint8_t(0));
    c.root_size = r.GetOr(Keys::RootSize, uint16_t(0));
    c.enable_64k_clusters = r.GetOr(Keys::Enable64KClusters, false);
    c.bytes_per_inode = r.GetOr(Keys::BytesPerInode, 0u);
    c.options = r.GetOr(Keys::FSOptions, 0u);
    c.options_mask = r.GetOr(Keys::FSOptionsMask, 0u);
    c.disable_fitting = r.GetOr(Keys::DisableFitting, false);
    c.minimize_size = r.GetOr(Keys::MinimizeSize, false);
    c.new_serial_number = r.GetOr(Keys::NewSerialNumber, false);
    c.set_volume_label = r.GetOr(Keys::SetVolumeLabel, false);
    const Text label = r.GetOr(Keys::VolumeLabel, Text());
    // A longer label would be cut, and a cut may split a character.
    if (label.size() >= sizeof(c.volume_label))
        throw Fdisk::Error(COMMON_HERE, Err::ValueDoesNotFit);
    // The extra byte is the terminator; the check above leaves room for it, so 63 bytes of text
    // fill the 64-byte field exactly.
    std::memcpy(c.volume_label, label.c_str(), label.size() + 1);
    c.ext_partition_start = r.GetOr(Keys::ExtPartitionStart, 0u);
    c.do_not_fix_geometry = r.GetOr(Keys::DoNotFixGeometry, false);
    // Kept alive here until the processor has run.
    const Text16 merge_dir = r.GetOr(Keys::MergeDirName, Text16());
    c.merge_dir_name = &merge_dir;
    c.callback = r.GetOr(Keys::Callback, ProgressCallback());

    SimpleDisk* device = parameters_->MadeFor();
    // Without a device the sector size already in the block stays.
    if (device) parameters_->sector_size = device->SectorSize();
    parameters_->reserved = 0;
    // Replaces the device's sector count taken at construction, so later queries on this block see
    // the size set here.
    parameters_->size = volume_.Properties().Require(Keys::Size);
    // A volume whose size was never set would get a file system of nothing.
    if (parameters_->size == 0) return Common::Error(COMMON_HERE, Err::EmptyVolume);
    return RunFileSystemRequest(kFsCreate, *parameters_, &c);
}

const NamedVars::VarContainer& FAT_State::Probed() {
    // Queries again only if no probe has succeeded so far, and turns a failure into an exception
    // because a view has no error result.
    if (!owner_.IsProbed()) {
        Common::Error e = owner_.Probe();
        if (e.Failed()) throw Fdisk::Error(e);
    }
    return bag_;
}

}  // namespace Fdisk
