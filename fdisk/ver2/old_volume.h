// A volume over one head-layer portion, made by the local computer's Build
// for every portion that is not free space. Its state is the volume's
// sector device, with a geometry taken from the volume's disk, and writes
// one log line that describes the volume.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/disk.h"
#include "fdisk/ver2/location.h"
#include "fdisk/ver2/portion.h"

namespace Fdisk::Old {

class Volume final : public Fdisk::Volume {
public:
    // The sector device of the volume: every request goes to the portion's
    // disk view.
    class State final : public SimpleDisk, public LocationVisitor {
    public:
        // Finds the volume's portion in the head layer (thrown when it is
        // not there) and takes its geometry from the portion's disk.
        explicit State(Fdisk::Volume& volume);

        Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override;

        using LocationVisitor::Visit;
        void Visit(RawLocation& location) override;
        void Visit(MbrLocation& location) override;
        void Visit(GptLocation& location) override;
        void Visit(LdmLocation& location) override;
        void Visit(ApplePTLocation& location) override;
        void Visit(MDLocation& location) override;

    private:
        void GeometryFromDisk(uint32_t disk_id, uint64_t sector_count);

        Fdisk::Volume& volume_;
        // A copy of the portion: its view lives as long as the volume, also
        // when the manager's layers are rebuilt under it.
        std::unique_ptr<PSPortion> portion_;
    };

    Volume(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id);
    ~Volume() override;

    void Accept(VolumeVisitor&) override {}
    // Stores nothing.
    Common::Error SetSecondAttribute(uint32_t) override { return Common::Error(); }
    SimpleDisk* GetSimpleDisk() override { return state_.get(); }
    FileSystem* GetFileSystem() override { return nullptr; }

private:
    std::unique_ptr<State> state_;
};

}  // namespace Fdisk::Old
