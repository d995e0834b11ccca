// The backup mode page in a small wizard of the frame, driven by clicks and
// keys: the radios choose the mode, a limit row is enabled only in its own
// mode and its count only while its check is on, a count is written at
// once and kept while its row is disabled, a disabled check keeps its flag,
// and only the chosen mode's description is shown. A record without
// variables leaves the page inert.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "products/imager/wizards/fxq_ts_backup_mode_page.h"
#include "products/imager/wizards/tests/option_stage.h"
#include "toolkit/fx_arrow_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_spinner.h"

namespace {

using M = FXQTSBackupModePage;

class BackupModePage : public OptionKit::Stage {
protected:
    M* OpenPage(const M::BackupModeData& data) {
        FXQWizardPageDesc d;
        M::addToPage(d, data);
        Open(d, u"Backup mode");
        return Page<M>();
    }
    M::BackupModeData Data() {
        return M::BackupModeData(&mode_, &incLimit_, &hasInc_, &difLimit_, &hasDif_);
    }
    void Click(M* page, uint32_t id) {
        clickOn(page->control(id));
        pump();
    }
    // Which controls are enabled, in id order 3 to 8, as "1" and "0".
    static std::string Enabled(M* page) {
        std::string out;
        for (uint32_t id = M::IncrementalCheck; id <= M::DifferentialLabel; ++id)
            out += page->control(id)->isEnabled() ? '1' : '0';
        return out;
    }
    // Which descriptions are shown, ids 9 to 11.
    static std::string Shown(M* page) {
        std::string out;
        for (uint32_t id = M::FullText; id <= M::DifferentialText; ++id)
            out += page->control(id)->shown() ? '1' : '0';
        return out;
    }
    static int32_t Checked(M* page, uint32_t id) {
        if (auto* r = dynamic_cast<FXRadioButton*>(page->control(id))) return r->getCheck();
        if (auto* c = dynamic_cast<FXCheckButton*>(page->control(id))) return c->getCheck();
        return -1;
    }

    uint32_t mode_ = M::Full, incLimit_ = 6, difLimit_ = 4;
    uint8_t hasInc_ = 0, hasDif_ = 1;
};

TEST_F(BackupModePage, RowsAndDescriptionsFollowTheVariables) {
    M* page = OpenPage(Data());
    ASSERT_NE(page, nullptr);
    pump();
    // Full: both rows disabled, the full description alone.
    EXPECT_EQ(Enabled(page), "000000");
    EXPECT_EQ(Shown(page), "100");
    EXPECT_EQ(Checked(page, M::FullButton), 1);
    EXPECT_EQ(Checked(page, M::DifferentialCheck), 1) << "the stored flag shows";
    EXPECT_EQ(dynamic_cast<FXSpinner*>(page->control(M::IncrementalCount))->getValue(), 6);
    EXPECT_TRUE(Shot("backup_mode_full"));

    // The update cases in order: each click, then mode, flags and rows.
    const struct {
        uint32_t click;
        uint32_t mode;
        uint8_t hasInc, hasDif;
        const char* enabled;  // ids 3 to 8
        const char* shown;    // ids 9 to 11
    } steps[] = {
        // Incremental enables its check; count and word wait for the check.
        {M::IncrementalButton, M::Incremental, 0, 1, "100000", "010"},
        {M::IncrementalCheck, M::Incremental, 1, 1, "101010", "010"},
        // The differential check is disabled here: its flag stays.
        {M::DifferentialCheck, M::Incremental, 1, 1, "101010", "010"},
        {M::DifferentialButton, M::Differential, 1, 1, "010101", "001"},
        {M::DifferentialCheck, M::Differential, 1, 0, "010000", "001"},
        {M::FullButton, M::Full, 1, 0, "000000", "100"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.click);
        Click(page, s.click);
        EXPECT_EQ(mode_, s.mode);
        EXPECT_EQ(hasInc_, s.hasInc);
        EXPECT_EQ(hasDif_, s.hasDif);
        EXPECT_EQ(Enabled(page), s.enabled);
        EXPECT_EQ(Shown(page), s.shown);
        for (uint32_t id = M::FullButton; id <= M::DifferentialButton; ++id)
            EXPECT_EQ(Checked(page, id), id == s.mode ? 1 : 0) << id;
        EXPECT_EQ(Checked(page, M::IncrementalCheck), s.hasInc);
        EXPECT_EQ(Checked(page, M::DifferentialCheck), s.hasDif);
    }
}

TEST_F(BackupModePage, CountsAreWrittenAtOnceAndKept) {
    mode_ = M::Incremental;
    hasInc_ = 1;
    M* page = OpenPage(Data());
    ASSERT_NE(page, nullptr);
    pump();
    auto* spinner = dynamic_cast<FXSpinner*>(page->control(M::IncrementalCount));
    ASSERT_NE(spinner, nullptr);
    ASSERT_TRUE(spinner->isEnabled());
    // Each step of the arrows is written at once.
    for (uint32_t want : {7u, 8u, 9u}) {
        clickOn(spinner->getUpButton());
        pump();
        EXPECT_EQ(incLimit_, want) << "written before the page is left";
    }
    EXPECT_EQ(wizard_->getCurrentPageId(), 1);
    EXPECT_TRUE(Shot("backup_mode_incremental"));
    // Another mode disables the row; the count and the flag stay.
    Click(page, M::DifferentialButton);
    EXPECT_FALSE(spinner->isEnabled());
    EXPECT_EQ(incLimit_, 9u);
    EXPECT_EQ(hasInc_, 1);
    EXPECT_EQ(spinner->getValue(), 9);
    EXPECT_TRUE(Shot("backup_mode_differential"));
    Next();
    EXPECT_EQ(wizard_->getCurrentPageId(), 2);
    EXPECT_EQ(mode_, uint32_t(M::Differential));
    EXPECT_EQ(incLimit_, 9u);
    EXPECT_EQ(difLimit_, 4u);
}

TEST_F(BackupModePage, MissingVariablesLeaveThePageInert) {
    // A page description that names the class finds it.
    EXPECT_EQ(FXMetaClass::findClass("FXQTSBackupModePage"), M::metaClassCell);
    M* page = OpenPage(M::BackupModeData());
    ASSERT_NE(page, nullptr);
    pump();
    for (uint32_t id : {M::IncrementalButton, M::DifferentialButton, M::FullButton}) {
        Click(page, id);
    }
    // Only a mode pointer: the checks still toggle nothing.
    uint32_t mode = M::Incremental;
    wizard_->hide();
    delete wizard_;
    wizard_ = nullptr;
    page = OpenPage(M::BackupModeData(&mode, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(page, nullptr);
    pump();
    EXPECT_TRUE(page->control(M::IncrementalCheck)->isEnabled());
    Click(page, M::IncrementalCheck);
    Click(page, M::DifferentialButton);
    EXPECT_EQ(mode, uint32_t(M::Differential));
    EXPECT_EQ(Shown(page), "001");
}

}  // namespace
