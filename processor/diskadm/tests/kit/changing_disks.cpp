/*
 * Feeds the emulated computer from a list of image files that can grow or lose entries while it is
 * open. ChangingDisks edits the list, the source made by the registered maker reads it, and Arrive
 * and Go then mark the computer's disks as changed. The list is shared by all instances.
 */
#include "processor/diskadm/tests/kit/changing_disks.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "processor/diskadm/da_api.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"

namespace TestSupport {
namespace {

// The disks by platform number; an empty slot is a disk that went.
std::vector<std::shared_ptr<Fdisk::SimpleDisk>> g_disks;

class ChangingSource final : public emulated_source {
public:
    uint32_t disk_count() override { return uint32_t(g_disks.size()); }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        // Numbers start at 1; 0, a number past the end and an emptied slot all give null.
        return n >= 1 && n <= g_disks.size() ? g_disks[n - 1] : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (!planned_disk(n)) return false;
        // Disk 1 gets 0x80, the first BIOS number of hard disks.
        out->bios_number = uint8_t(0x7F + n);
        out->bus_type = kBusScsi;
        out->target = n - 1;
        std::snprintf(out->model, sizeof out->model, "Changing disk %u", unsigned(n));
        return true;
    }
};

std::unique_ptr<emulated_source> MakeChangingSource() {
    return std::make_unique<ChangingSource>();
}

void Told() {
    // Does nothing while no emulated computer exists.
    if (emulated_computer* c = emulated_computer_instance()) c->mark_disks_changed();
}

}  // namespace

ChangingDisks::ChangingDisks() {
    g_disks.clear();
    da_set_emulated_source_maker(&MakeChangingSource);
}

ChangingDisks::~ChangingDisks() {
    da_set_emulated_source_maker(nullptr);
    g_disks.clear();
}

void ChangingDisks::Add(const std::string& image) {
    g_disks.push_back(std::make_shared<Fdisk::ImageFileDisk>(image));
}

void ChangingDisks::Arrive(const std::string& image) {
    Add(image);
    Told();
}

void ChangingDisks::Go(uint32_t n) {
    // The slot is emptied, not erased, so the disks behind it keep their numbers.
    if (n >= 1 && n <= g_disks.size()) g_disks[n - 1].reset();
    Told();
}

void ChangingDisks::Clear() {
    g_disks.clear();
}

}  // namespace TestSupport
