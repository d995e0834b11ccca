// An INF carried out on a target tree of this process as the installation
// carries one out: every section as an AddReg section and as a services
// section, on fresh SYSTEM and SOFTWARE hives each time. Nothing may crash,
// hang or lead out of the tree (the tree's parent holds nothing to find).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "file/memory_file.h"
#include "file/posix_dir.h"
#include "migrend/impl/addreg.h"
#include "migrend/impl/addservice.h"
#include "migrend/impl/inf.h"
#include "migrend/impl/win_sources.h"
#include "migrend/impl/windows_registry.h"
#include "testkit/hive_builder.h"

namespace {

std::string Utf16z(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
}

TestSupport::HiveKeySpec Key(const std::string& name,
                             std::vector<TestSupport::HiveValueSpec> values,
                             std::vector<TestSupport::HiveKeySpec> subkeys) {
    TestSupport::HiveKeySpec k;
    k.name = name;
    k.values = std::move(values);
    k.subkeys = std::move(subkeys);
    return k;
}

struct Tree {
    std::string root;
    std::string system, software;
};

const Tree& TheTree() {
    static const Tree tree = [] {
        const char* dir = std::getenv("TMPDIR");
        Tree t;
        t.root =
            std::string(dir && *dir ? dir : "/tmp") + "/fuzz-target-" + std::to_string(::getpid());
        for (const char* d :
             {"", "/WINDOWS", "/WINDOWS/System32", "/WINDOWS/System32/config", "/WINDOWS/inf"})
            ::mkdir((t.root + d).c_str(), 0700);
        t.system = TestSupport::BuildHive(
            Key("ROOT", {},
                {Key("Select", {{"Current", 4, std::string("\1\0\0\0", 4)}}, {}),
                 Key("ControlSet001", {},
                     {Key("Services", {}, {}),
                      Key("Control", {},
                          {Key("Session Manager", {},
                               {Key("SFC", {{"ProgramFilesDir", 1, Utf16z("C:\\Program Files")}},
                                    {})})})})}));
        t.software = TestSupport::BuildHive(
            Key("ROOT", {},
                {Key("Classes", {}, {}),
                 Key("Microsoft", {},
                     {Key("Windows", {},
                          {Key("CurrentVersion", {{"DevicePath", 2, Utf16z("%SystemRoot%\\inf")}},
                               {})})})}));
        return t;
    }();
    // Gone when the run ends.
    [[maybe_unused]] static const bool removed_at_exit =
        std::atexit([] {
            const Tree& t = TheTree();
            for (const char* f : {"/WINDOWS/System32/config/SYSTEM",
                                  "/WINDOWS/System32/config/SOFTWARE", "/WINDOWS/inf/fuzz.inf"})
                ::unlink((t.root + f).c_str());
            for (const char* d :
                 {"/WINDOWS/inf", "/WINDOWS/System32/config", "/WINDOWS/System32", "/WINDOWS", ""})
                ::rmdir((t.root + d).c_str());
        }) == 0;
    return tree;
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Tree& tree = TheTree();
    Write(tree.root + "/WINDOWS/System32/config/SYSTEM", tree.system);
    Write(tree.root + "/WINDOWS/System32/config/SOFTWARE", tree.software);
    // The input is also the INF an Include line may name.
    Write(tree.root + "/WINDOWS/inf/fuzz.inf",
          std::string(reinterpret_cast<const char*>(data), size));
    std::unique_ptr<rio_file> file(create_memory_file());
    uint32_t count = 0;
    file->Write(data, uint32_t(size), count);
    file->SeekSet(0);
    auto inf = Migrend::ParseInf(file.get(), nullptr, 0);
    if (!inf) return 0;
    posix_dir root(tree.root);
    auto sources = Migrend::WinSources::Create(&root, u"WINDOWS");
    auto registry = Migrend::WindowsRegistry::Create(sources->GetWindowsDir());
    if (!registry) return 0;
    const std::u16string context = u"fuzz";
    for (int64_t s = 0; s < inf->GetSectionCount() && s < 32; ++s) {
        const std::u16string& name = inf->GetSectionAt(s)->GetName();
        Migrend::AddReg(*inf, name, &context, *registry);
        std::optional<std::u16string> associated;
        Migrend::InstallServices(*inf, name, *registry, *sources, &associated);
    }
    registry->Commit();
    return 0;
}
