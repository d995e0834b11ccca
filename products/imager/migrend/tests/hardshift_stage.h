// The stage of the Hardshift window tests: the widget layer's modal steps
// on the stand-in screen, with tessar's message catalogue loaded as the
// program loads it (so that every picture shows the catalogue's texts) and
// a folder of the test's own as the program's mount root and as the file
// dialogs' root. Browsers that the name fields'
// workers still hold go before the application does.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "file/mount/mount_root_slot.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_file_name_field.h"
#include "fox_supp/fxq_file_selector.h"
#include "fox_supp/tests/modal_steps.h"
#include "processor/catalogue.h"
#include "processor/string.h"
#include "products/imager/dagui/tests/program_state.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_text_field.h"

namespace HardshiftTest {

inline std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

inline std::string Narrow(const std::u16string& s) {
    std::string out;
    Processor::String(s.data(), int32_t(s.size())).toUTF8String(out);
    return out;
}

inline void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

using DaKit::LoadProgramCatalogue;

// The root the slot answers while a stage is up.
inline rio_dir*& StageRoot() {
    static rio_dir* root = nullptr;
    return root;
}

class Stage : public QKit::ModalSteps {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadProgramCatalogue());
        QKit::ModalSteps::SetUp();
        browsersBefore_ = FXQBrowser::liveBrowserCount();
        // A root of a fixed name: the pictures show it.
        ASSERT_EQ(mkdir(at("").c_str(), 0755), 0);
        machineRoot_ = std::make_unique<posix_dir>(at(""));
        StageRoot() = machineRoot_.get();
        oldRoot_ = SetProgramMountRoot([]() -> rio_dir* { return StageRoot(); });
        FXQFileSelector::setDefaultRoot(machineRoot_.get());
    }
    void TearDown() override {
        FXQFileSelector::setDefaultRoot(nullptr);
        while (FXQBrowser::liveBrowserCount() > browsersBefore_) {
            app_->runPass(false);
            std::this_thread::yield();
        }
        SetProgramMountRoot(oldRoot_);
        StageRoot() = nullptr;
        machineRoot_.reset();
        QKit::ModalSteps::TearDown();
    }
    // A path below the root.
    std::string at(const std::string& name) const {
        return name.empty() ? dir_.File("machine") : dir_.File("machine/" + name);
    }
    void makeFolder(const std::string& name) { ASSERT_EQ(mkdir(at(name).c_str(), 0755), 0); }

    // Types the text into the name field and waits until the field has
    // resolved it in its browser.
    void typePath(FXQFileNameField* field, const std::string& text) {
        ASSERT_NE(field, nullptr);
        const uint32_t before = field->findsApplied();
        FXTextField* line = field->getTextField();
        clickOn(line);
        key(0xFF57);
        for (int32_t i = line->getText().length(); i > 0; --i) key(0xFF08);
        typeText(text);
        runUntil([&] { return field->findsApplied() > before; });
        pump();
    }

    TestSupport::TempDir dir_;
    std::unique_ptr<posix_dir> machineRoot_;

private:
    MountRootProvider oldRoot_ = nullptr;
    size_t browsersBefore_ = 0;
};

}  // namespace HardshiftTest
