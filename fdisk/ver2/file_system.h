// The file-system record of a volume: what file system the processors find
// on the volume's sectors, a property view that depends on its kind, and
// the creation of a new file system from a request bag.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/disk.h"
#include "fdisk/ver2/fs_processors.h"
#include "fdisk/ver2/named_vars.h"

namespace Fdisk {

class FileSystem {
public:
    // The partition the processors are asked about: the volume's sector
    // device with its sector size and sector count.
    class Impl : public PartitionParameters {
    public:
        explicit Impl(SimpleDisk* device);
        virtual ~Impl() = default;
        SimpleDisk* MadeFor() const { return made_for_; }

    private:
        SimpleDisk* made_for_;
    };

    // What the record shows of the file system; each view is a bag.
    class State {
    public:
        explicit State(FileSystem& owner) : owner_(owner) {}
        virtual ~State() = default;
        virtual const NamedVars::VarContainer& FirstView() = 0;
        virtual const NamedVars::VarContainer& SecondView() = 0;
        virtual const NamedVars::VarContainer& ThirdView() = 0;

    protected:
        FileSystem& owner_;
    };

    // Probes the volume once; a failed probe leaves the plain state.
    explicit FileSystem(Volume& volume);
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    virtual ~FileSystem();

    // The basic query; sets probed on success.
    Common::Error Probe();
    Common::Error SecondQuery();
    Common::Error ThirdQuery();
    bool IsProbed() const { return probed_; }
    bool IsSecondQueryDone() const { return second_done_; }
    bool IsThirdQueryDone() const { return third_done_; }

    const NamedVars::VarContainer& FirstView() { return state_->FirstView(); }
    const NamedVars::VarContainer& SecondView() { return state_->SecondView(); }
    const NamedVars::VarContainer& ThirdView() { return state_->ThirdView(); }

    // Makes a file system on the volume, sized by the volume's "Size"
    // (thrown ParameterMissing without it). Request values of the wrong type
    // and a volume label of more than 63 bytes are thrown; a "Size" of 0
    // (EmptyVolume) and the processors' failure are the result.
    Common::Error Format(const NamedVars::VarContainer& request);

    Impl& Parameters() { return *parameters_; }
    Volume& GetVolume() { return volume_; }

private:
    Volume& volume_;
    bool probed_ = false;
    bool second_done_ = false;
    bool third_done_ = false;
    std::unique_ptr<Impl> parameters_;
    std::unique_ptr<State> state_;
};

// The state of a file system without its own view: one empty bag.
class DummyState final : public FileSystem::State {
public:
    using State::State;
    const NamedVars::VarContainer& FirstView() override { return bag_; }
    const NamedVars::VarContainer& SecondView() override { return bag_; }
    const NamedVars::VarContainer& ThirdView() override { return bag_; }

private:
    NamedVars::VarContainer bag_;
};

// The state of a FAT volume: each view makes sure the volume was probed
// (a failed probe is thrown) and gives the state's bag.
class FAT_State final : public FileSystem::State {
public:
    FAT_State(FileSystem& owner, PartitionParameters& parameters)
        : State(owner), parameters_(parameters) {}
    const NamedVars::VarContainer& FirstView() override { return Probed(); }
    const NamedVars::VarContainer& SecondView() override { return Probed(); }
    const NamedVars::VarContainer& ThirdView() override { return Probed(); }

private:
    const NamedVars::VarContainer& Probed();

    PartitionParameters& parameters_;
    NamedVars::VarContainer bag_;
};

}  // namespace Fdisk
