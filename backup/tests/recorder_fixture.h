// The stand-in recorder programs (cdrecord, growisofs, readcd) installed
// under a platform root of the test's own, with the disc folder that
// scripts them (backup/standin/programs/disc_state.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor/platform.h"
#include "testkit/temp_dir.h"

namespace backupmedia {

class RecorderPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        old_root_ = Platform::Root();
        std::filesystem::create_directories(dir_.Path() + "/bin");
        for (const auto& [name, path] :
             {std::pair{"cdrecord", STANDIN_CDRECORD}, std::pair{"growisofs", STANDIN_GROWISOFS},
              std::pair{"readcd", STANDIN_READCD}})
            std::filesystem::copy_file(path, dir_.Path() + "/bin/" + name);
        std::filesystem::create_directories(Disc());
        ::setenv("STANDIN_DISC", Disc().c_str(), 1);
        Platform::SetRoot(dir_.Path());
    }
    void TearDown() override {
        Platform::SetRoot(old_root_);
        ::unsetenv("STANDIN_DISC");
    }

    std::string Disc() const { return dir_.Path() + "/disc"; }
    // A file of the disc folder (or of a drive's own folder under it).
    void Script(const std::string& name, const std::string& text,
                const std::string& drive = "") const {
        const std::string folder = drive.empty() ? Disc() : Disc() + "/" + drive;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name, const std::string& drive = "") const {
        const std::string folder = drive.empty() ? Disc() : Disc() + "/" + drive;
        std::ifstream in(folder + "/" + name, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The calls the programs recorded, one line each.
    std::vector<std::string> Calls(const std::string& drive = "") const {
        std::vector<std::string> lines;
        std::istringstream in(Read("calls", drive));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void ForgetCalls(const std::string& drive = "") const {
        std::filesystem::remove((drive.empty() ? Disc() : Disc() + "/" + drive) + "/calls");
    }

    TestSupport::TempDir dir_;
    std::string old_root_;
};

}  // namespace backupmedia
