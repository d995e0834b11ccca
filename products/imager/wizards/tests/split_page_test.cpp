// The archive split page in a wizard of the sub-wizard frame, driven by
// clicks and keys: automatic splitting disables the size box, a fixed size
// of nothing is refused on leaving, typed and picked sizes are stored
// clamped, the last fixed size comes back after switching, and the stored
// size given to the volume writer keeps every volume file within it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "backup/file_writer/multi_volume_writer.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_message_box.h"
#include "processor/nls/text_services.h"
#include "processor/tests/nls_test_support.h"
#include "products/imager/wizards/fxq_backup_split_page.h"
#include "products/imager/wizards/fxq_file_split_combo_box.h"
#include "products/imager/wizards/tests/option_stage.h"
#include "toolkit/fx_radio_button.h"

namespace {

constexpr int64_t kAutomatic = 0x7FFFFFFFFFFFFFFF;

class SplitPage : public OptionKit::Stage {
protected:
    // Sizes are read and written with the English unit words.
    void SetUp() override {
        OptionKit::Stage::SetUp();
        NlsTest::SetUpTextTests();
    }
    void TearDown() override {
        OptionKit::Stage::TearDown();
        NlsTest::TearDownTextTests();
    }
    FXQBackupSplitPage* OpenPage() {
        FXQWizardPageDesc d;
        FXQBackupSplitPage::describe(d, &size_);
        Open(d, u"Archive splitting");
        return Page<FXQBackupSplitPage>();
    }
    // Clicks Next expecting the invalid-size box, which is closed with OK.
    void NextRefused() {
        bool boxShown = false;
        queueClickOn(wizard_->getNextButton());
        whenBoxShown([this, &boxShown](FXQMessageBoxImpl* box) {
            boxShown = true;
            EXPECT_TRUE(WidgetKit::MatchesReference("split_page_invalid_box", grab(box)));
            const auto buttons = captions(box);
            ASSERT_EQ(buttons.size(), 1u);
            clickOn(box->buttonRow()->getFirst());
        });
        pump();
        EXPECT_TRUE(boxShown) << "leaving with no fixed size tells why";
        EXPECT_EQ(wizard_->getCurrentPageId(), 1) << "and the page is not left";
    }
    int64_t size_ = kAutomatic;
};

TEST_F(SplitPage, AutomaticAndFixedChoices) {
    FXQBackupSplitPage* page = OpenPage();
    ASSERT_NE(page, nullptr);
    FXQFileSplitComboBox* box = page->sizeBox();
    EXPECT_EQ(page->automaticButton()->getCheck(), 1);
    EXPECT_EQ(page->fixedButton()->getCheck(), 0);
    EXPECT_FALSE(box->isEnabled()) << "automatic splitting has no size";
    EXPECT_TRUE(Shot("split_page_automatic"));

    // Fixed with nothing typed: the size is 0 and leaving is refused.
    clickOn(page->fixedButton());
    pump();
    EXPECT_EQ(size_, 0);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(page->automaticButton()->getCheck(), 0);
    EXPECT_EQ(page->fixedButton()->getCheck(), 1);
    NextRefused();
    EXPECT_EQ(size_, 0);

    // A negative size reads as 0 and is refused too.
    TypeInto(box->getTextField(), "-5");
    EXPECT_EQ(box->getSize(), 0);
    NextRefused();

    struct Typed {
        const char* text;
        int64_t bytes;
    } typed[] = {
        {"2 GB", int64_t(2 * Processor::UnitFactor(3))},
        {"3", int64_t(3 * Processor::UnitFactor(2))},  // megabytes without a unit
        {"2000000000 TB", int64_t(1) << 60},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        TypeInto(box->getTextField(), t.text);
        EXPECT_EQ(box->getSize(), t.bytes);
        Next();
        ASSERT_EQ(wizard_->getCurrentPageId(), 2) << "a size above 0 may be left";
        EXPECT_EQ(size_, t.bytes) << "leaving stores the box's size";
        clickOn(wizard_->getBackButton());
        pump();
        ASSERT_EQ(wizard_->getCurrentPageId(), 1);
        page = Page<FXQBackupSplitPage>();
        box = page->sizeBox();
    }
    EXPECT_EQ(page->fixedButton()->getCheck(), 1) << "the page opens again on the fixed size";
}

TEST_F(SplitPage, PickedMediaSizesAndSwitchingBack) {
    FXQBackupSplitPage* page = OpenPage();
    ASSERT_NE(page, nullptr);
    FXQFileSplitComboBox* box = page->sizeBox();
    clickOn(page->fixedButton());
    pump();
    // Down in the field picks the next entry of the list.
    clickOn(box->getTextField());
    pump();
    const struct {
        const char* entry;
        int64_t bytes;
    } entries[] = {
        {"100 MB - ZIP-100 Disk Drive", 100431872},
        {"650 MB - 650M CD Drive", 681574400},
        {"700 MB - 700M CD Drive", 734003200},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.entry);
        key(0xFF54);
        pump();
        EXPECT_EQ(DaKit::Narrow(box->getText()), e.entry);
        EXPECT_EQ(box->getSize(), e.bytes);
    }
    EXPECT_TRUE(Shot("split_page_fixed_700"));
    clickOn(page->automaticButton());
    pump();
    EXPECT_EQ(size_, kAutomatic);
    EXPECT_FALSE(box->isEnabled());
    clickOn(page->fixedButton());
    pump();
    EXPECT_EQ(size_, 734003200) << "the last fixed size comes back";
    EXPECT_TRUE(box->isEnabled());
    Next();
    EXPECT_EQ(wizard_->getCurrentPageId(), 2);
    EXPECT_EQ(size_, 734003200);
}

// The split size typed on the page, given to the volume writer as its
// limit: every volume file the writer leaves is at most that long.
TEST_F(SplitPage, StoredSizeLimitsTheVolumeFiles) {
    FXQBackupSplitPage* page = OpenPage();
    ASSERT_NE(page, nullptr);
    clickOn(page->fixedButton());
    pump();
    TypeInto(page->sizeBox()->getTextField(), "1 MB");
    Next();
    ASSERT_EQ(wizard_->getCurrentPageId(), 2);
    ASSERT_EQ(size_, 1048576);

    const std::string folder = tmp_.File("volumes");
    std::filesystem::create_directory(folder);
    posix_dir dir(folder);
    Common::Error e;
    auto writer =
        backupmedia::CreateMultiFileArchiveWriter(&dir, u"split.qar", nullptr, true, size_, 0, &e);
    ASSERT_TRUE(writer);
    std::vector<uint8_t> chunk(65536);
    uint64_t total = 0;
    for (int i = 0; i < 56; ++i) {  // 3.5 MB
        for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = uint8_t(k * 7 + i);
        uint32_t written = 0;
        writer->Write(chunk.data(), uint32_t(chunk.size()), written);
        ASSERT_EQ(written, chunk.size());
        total += written;
    }
    writer->Commit();
    writer.reset();
    int volumes = 0;
    uint64_t sum = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat st {};
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        EXPECT_LE(uint64_t(st.st_size), uint64_t(size_)) << entry.path();
        sum += uint64_t(st.st_size);
        ++volumes;
    }
    EXPECT_GE(volumes, 4) << "3.5 MB in volumes of at most 1 MB";
    EXPECT_GE(sum, total);
}

}  // namespace
