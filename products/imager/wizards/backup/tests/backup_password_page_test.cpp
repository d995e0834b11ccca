// The backup wizard's password page in a small wizard that judges an
// existing archive's password, driven by clicks and keys: a new password
// must be typed the same twice (message 1395) and is not judged by the
// archive; an existing archive's password has no confirmation and must be
// accepted (message 1396); a refused page stays with the password field
// focused, and what was typed reaches the wizard's record.
#include <gtest/gtest.h>

#include <string>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "products/imager/wizards/backup/fxq_backup_password_page.h"
#include "products/imager/wizards/fxq_archive_password_page.h"
#include "products/imager/wizards/tests/option_stage.h"

namespace {

const char kRight[] = "Right-3310";

// A wizard over an archive whose password is kRight.
class JudgingWizard : public FXQSubwizardDialog, public FXQArchivePasswordHost {
public:
    explicit JudgingWizard(FXWindow* owner) : FXQSubwizardDialog(owner, nullptr, 0, {}) {}
    bool checkPassword(const FXString& text) override {
        // Counted before the comparison, so a refused password counts too: a wrong one and then
        // the right one make 2.
        ++asked;
        return text == FXString(Processor::String::fromUTF8(kRight));
    }
    bool checkAnswer(const FXString&) override { return false; }
    FXString getQuestion() override { return FXString(); }
    int asked = 0;
};

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

class BackupPasswordPage : public OptionKit::Stage {
protected:
    // Mode 0 opens the page for a new archive, with a confirmation field; the Existing modes open
    // it without one. Page 2 is there only to be reached, so the current page id tells whether
    // Next was accepted (2) or refused (1).
    FXQBackupPasswordPage* OpenPage(uint32_t mode) {
        judge_ = new JudgingWizard(root_);
        // Both pointers name the same wizard: wizard_ drives the pages, judge_ gives the tests its
        // count.
        wizard_ = judge_;
        FXQWizardPageDesc desc;
        // The page gets the address of the fixture's record, where the tests look for the typed
        // password after Next.
        FXQBackupPasswordPage::addToPage(desc, &record_, mode);
        desc.id = 1;
        desc.title = FXString(u"Archive protection");
        wizard_->addPage(desc);
        FXQWizardPageDesc last;
        last.id = 2;
        last.kind = WIZKIND_CLASS;
        last.pageClass = OptionLastPage::metaClassCell;
        last.title = FXString(u"Done");
        wizard_->addPage(last);
        wizard_->create();
        wizard_->show(PLACEMENT_OWNER);
        pump();
        return Page<FXQBackupPasswordPage>();
    }
    // Next, expecting a refusal: the box's text (it is closed with OK).
    std::string NextRefused(const char* picture = nullptr) {
        std::string told;
        // The click is only queued here, so the handler for the box is in place before pump lets
        // the click open it.
        queueClickOn(wizard_->getNextButton());
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            // The text is taken before the click on OK closes the box. When no box comes up, told
            // stays empty and the caller's comparison with the message fails.
            told = Narrow(FXString(box->textView()->textLayout().text().c_str()));
            if (picture) {
                EXPECT_TRUE(WidgetKit::MatchesReference(picture, grab(box))) << picture;
            }
            clickOn(box->buttonRow()->getFirst());
        });
        pump();
        return told;
    }

    FXQPasswordRecord record_;
    JudgingWizard* judge_ = nullptr;
};

TEST_F(BackupPasswordPage, ANewPasswordIsTypedTheSameTwice) {
    FXQBackupPasswordPage* page = OpenPage(0);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->confirmationField(), nullptr);
    const struct {
        const char* password;
        const char* confirmation;
        bool refused;
    } steps[] = {
        {"Gneiss-1", "Gneiss-2", true},
        {"", "Gneiss-1", true},
        {"Gneiss-1", "gneiss-1", true},  // the case counts
        {"Gneiss-1", "Gneiss-1", false},
    };
    // All steps run on the same page, which works because each refusal keeps the wizard on page 1.
    // The accepted pair has to be the last one, since it moves on to page 2.
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.password) + "/" + s.confirmation);
        TypeInto(page->passwordField(), s.password);
        TypeInto(page->confirmationField(), s.confirmation);
        if (s.refused) {
            EXPECT_EQ(NextRefused(),
                      "The passwords you typed do not match. Type the same password in both text "
                      "boxes.");
            EXPECT_EQ(wizard_->getCurrentPageId(), 1) << "the page stays";
            EXPECT_TRUE(page->passwordField()->hasFocus());
        } else {
            Next();
            EXPECT_EQ(wizard_->getCurrentPageId(), 2);
        }
    }
    EXPECT_EQ(Narrow(record_.password), "Gneiss-1");
    // The count covers all four steps, so neither the refused pairs nor the accepted one were put
    // to checkPassword.
    EXPECT_EQ(judge_->asked, 0) << "a new archive has no password to judge by";
}

TEST_F(BackupPasswordPage, AnExistingArchiveJudgesItsPassword) {
    const struct {
        uint32_t mode;
        const char* picture;
    } modes[] = {{FXQArchivePasswordMode::Existing, "backup_password_existing"},
                 {FXQArchivePasswordMode::Existing | FXQArchivePasswordMode::MaybeProtected,
                  "backup_password_maybe"}};
    // Both modes must refuse and accept alike, with the same message box picture; only the picture
    // of the page itself differs between them.
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        // The record outlives each wizard. Without a fresh one, the second round would start with
        // the right password left by the first, and the last comparison could pass although
        // nothing new was stored.
        record_ = FXQPasswordRecord();
        FXQBackupPasswordPage* page = OpenPage(m.mode);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->confirmationField(), nullptr) << "no confirmation is shown";
        TypeInto(page->passwordField(), "Wrong-3310");
        EXPECT_TRUE(Shot(m.picture)) << m.picture;
        EXPECT_EQ(NextRefused("backup_password_refused"),
                  "The password does not match. Type the correct password.");
        EXPECT_EQ(wizard_->getCurrentPageId(), 1) << "the page stays";
        EXPECT_TRUE(page->passwordField()->hasFocus());
        TypeInto(page->passwordField(), kRight);
        Next();
        EXPECT_EQ(wizard_->getCurrentPageId(), 2);
        // One question for the wrong password and one for the right. Each round has its own
        // JudgingWizard, so the count starts at 0 again and is 2 both times.
        EXPECT_EQ(judge_->asked, 2);
        EXPECT_EQ(Narrow(record_.password), kRight);
        wizard_->hide();
        delete wizard_;
        // Cleared so that the fixture keeps no pointer to the deleted wizard; OpenPage sets it
        // anew in the next round.
        wizard_ = nullptr;
    }
}

}  // namespace
