// Exclusive claims of the kernel's partitions under a volume of the disk
// model. A volume locked for a change holds every kernel partition that
// overlaps its bytes open exclusively (O_EXCL): meanwhile the kernel mounts
// none of them and no other program opens them exclusively; and one that
// the kernel has mounted, or that another program holds, cannot be claimed,
// so the lock is refused before anything is written.
//
// Rules:
// - A claim is all or nothing: when one partition cannot be claimed, none
//   is held.
// - The kernel will not re-read the partition table of a disk while one of
//   its partitions is open: the re-read suspends the claims on its disk and
//   resumes them afterwards over the partitions the kernel then shows.
// - A volume the kernel shows no partition for is claimed with nothing
//   held: nothing can be mounted there by a partition node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KernelPartitions {

class Claim {
public:
    Claim();
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    // Claims the partitions of the whole-disk device that overlap the bytes
    // [start_byte, start_byte + length_byte). False (nothing held, a claim
    // held before given back) when one of them is in use or cannot be
    // opened; why gets the reason.
    bool Take(const std::string& device_path, uint64_t start_byte, uint64_t length_byte,
              std::string* why = nullptr);
    void Release();
    bool Taken() const;
    // Partitions held open now.
    size_t Held() const;

    // Used by the re-read of a disk's table (SuspendClaims, ResumeClaims).
    void Suspend();
    void Resume();
    const std::string& Device() const { return device_; }

private:
    bool Open(std::string* why);
    void Close();

    std::string device_;  // the whole-disk node, links resolved
    std::string path_;    // as given
    uint64_t start_ = 0;
    uint64_t length_ = 0;
    bool taken_ = false;
    std::vector<int> fds_;
};

// Around a re-read of the device's partition table.
void SuspendClaims(const std::string& device_path);
void ResumeClaims(const std::string& device_path);

}  // namespace KernelPartitions
