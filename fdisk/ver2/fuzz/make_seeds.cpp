// make_fuzz_seeds SOURCE_DIR
// Writes the seeds that no Debian tool can make here into the fuzz/ seed
// folders of the source tree, with the tests' own fixture builders: MD
// members of every version (mdadm needs block devices), a dynamic disk and
// its database records, executable headers, and binary XML. Built with
// -DFUZZ_SEED_MAKER=ON; the seeds it wrote are kept in the tree.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "fdisk/ver2/md/tests/member_builder.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"

namespace {

std::string root;

void Save(const std::string& path, const void* data, size_t size) {
    std::ofstream f(root + "/" + path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), std::streamsize(size));
    if (!f) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void MdSeeds() {
    using namespace TestSupport;
    const std::string tmp = "/tmp/md-seed.img";
    // 0.90: the block alone (the target lays it at the 0.90 place).
    for (int32_t level : {1, 5}) {
        const Fdisk::MD::MDArrayDescription d = DescribeMember(Version90(), 256, level, 3, 1);
        const std::vector<uint8_t> block = MemberBlock(Version90(), d);
        Save("fdisk/ver2/md/fuzz/seeds90/level" + std::to_string(level), block.data(),
             block.size());
    }
    // 1.x: whole small members with the superblock at its place.
    for (const MDVersion* v : {&Version10(), &Version11(), &Version12()}) {
        for (int32_t level : {0, 1, 5}) {
            const uint64_t sectors = 96;
            {
                ImageDisk disk = ImageDisk::Create(tmp, sectors);
                LayMember(disk, *v, DescribeMember(*v, sectors, level, 3, 0));
            }
            const std::vector<uint8_t> bytes = ReadAll(tmp);
            Save("fdisk/ver2/md/fuzz/seeds1/v" + std::string(v->name) + "-level" +
                     std::to_string(level),
                 bytes.data(), bytes.size());
        }
    }
    std::remove(tmp.c_str());
}

void LdmSeeds() {
    using namespace LdmTest;
    // A small dynamic disk: the private region right after a short public one.
    DiskBuilder b(2200);
    b.Add(GroupRecord(1, "TestDg0", b.group_guid))
        .Add(DiskRecord(0x10, "Disk1", b.disk_guid))
        .Add(VolumeRecord(0x20, "Volume1", 5, 0x10, 1))
        .Add(PlexRecord(0x21, "Volume1-01", 0x20, 2, 1))
        .Add(SubdiskRecord(0x22, "Disk1-01", 0x21, 0x10, 0x0, 0x10));
    auto disk = b.Build();
    Save("fdisk/ver2/ldm/fuzz/seeds/simple-volume", disk->Bytes(0), size_t(b.layout.sectors) * 512);
    const std::vector<std::pair<std::string, Record>> records = {
        {"group", GroupRecord(1, "TestDg0", b.group_guid)},
        {"disk", DiskRecord(0x10, "Disk1", b.disk_guid)},
        {"volume", VolumeRecord(0x20, "Volume1", 5, 0x800, 1, false, "F:")},
        {"volume-raid5", VolumeRecord(0x30, "Volume2", 6, 0x800, 1, true)},
        {"plex", PlexRecord(0x21, "Volume1-01", 0x20, 2, 1)},
        {"plex-striped", PlexRecord(0x31, "Volume2-01", 0x30, 1, 3, 128, 3)},
        {"subdisk", SubdiskRecord(0x22, "Disk1-01", 0x21, 0x10, 0x100, 0x800)},
        {"subdisk-column", SubdiskRecord(0x32, "Disk1-02", 0x31, 0x10, 0x900, 0x400, 0, 2)},
    };
    for (const auto& [name, r] : records)
        Save("fdisk/ver2/ldm/fuzz/seeds_vblk/" + name, r.fragments.data(), r.fragments.size());
}

// A DLL header as the architecture test builds it.
std::vector<uint8_t> PeFile(uint16_t machine, bool wide) {
    std::vector<uint8_t> b(0x80, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[60] = 0x80;
    auto put16 = [&](uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    b.insert(b.end(), {'P', 'E', 0, 0});
    const uint16_t optional_size = wide ? 0xF0 : 0xE0;
    put16(machine);
    put16(0);
    b.insert(b.end(), 12, 0);
    put16(optional_size);
    put16(wide ? 0x2022 : 0x2102);
    put16(wide ? 0x20B : 0x10B);
    b.insert(b.end(), optional_size - 2, 0);
    return b;
}

void PeSeeds() {
    const std::pair<const char*, std::vector<uint8_t>> files[] = {{"x86", PeFile(0x014C, false)},
                                                                  {"x64", PeFile(0x8664, true)},
                                                                  {"ia64", PeFile(0x0200, true)}};
    for (const auto& [name, bytes] : files)
        Save(std::string("file/fuzz/pe_seeds/") + name, bytes.data(), bytes.size());
}

// Every text seed of the text reader also in binary form, without the
// magic (the binary target puts it in front).
void BinaryXmlSeeds(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::vector<uint8_t> text = ReadAll(root + "/processor/fuzz/seeds_xml_text/" + name);
        Processor::XmlDocument document;
        Processor::MemoryByteSource in(text.data(), text.size());
        int32_t line = 0, column = 0;
        if (!Processor::ParseXmlStream(document, in, line, column)) continue;
        Processor::StringByteSink out;
        if (!Processor::BinaryXmlWriter(document, out) || out.Bytes().compare(0, 4, "BXML") != 0)
            continue;
        Save("processor/fuzz/seeds_xml_binary/" + name, out.Bytes().data() + 4,
             out.Bytes().size() - 4);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SOURCE_DIR [XML_SEED_NAME...]\n", argv[0]);
        return 2;
    }
    root = argv[1];
    MdSeeds();
    LdmSeeds();
    PeSeeds();
    BinaryXmlSeeds(std::vector<std::string>(argv + 2, argv + argc));
    return 0;
}
