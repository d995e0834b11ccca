// The wizard dialog: a modal dialog over an ordered set of pages, each made
// when first shown. Next and Back move between pages with a history of the
// pages left, asking the current page first (it may veto) and the subclass
// (validateMove may refuse or redirect). Interior pages show a banner with
// the page's title and subtitle, exterior pages a picture column. Next past
// the last page calls onFinish and ends the modal loop with 1 (an owned
// dialog); Cancel and the close request end it with 0. A wizard made with
// WIZARD_NESTED in another wizard shares that one's frame and buttons and
// runs as one page of it; made with WIZARD_NESTED over another window, it
// builds its pages inside that window (an editor inside a dialog).
//
// The history keeps the key, flags and group anchor of each page left, never
// its widgets: a page not flagged WIZPAGE_KEEP is deleted when left, and
// Back makes it anew from its description (its items keep the values).
// A redirect of validateMove is followed at most once per page; a move that
// keeps redirecting is refused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fox_supp/fxq_wizard_page_desc.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_image.h"

class FXHorizontalFrame;
class FXVerticalFrame;
class FXSwitcher;
class FXLabel;
class FXIcon;
class FXPacker;
class FXMenuPane;
class FXQTextView;
class FXQWizardButton;
class FXQWizardPage;
class FXQorvaneApp;

constexpr uint32_t WIZARD_BOTTOM_ROW = 0x400000;
constexpr uint32_t WIZARD_NESTED = 0x8000000;
constexpr uint32_t WIZARD_HELP = 0x10000000;
constexpr uint32_t WIZARD_BACK = 0x20000000;
constexpr uint32_t WIZARD_NEXT = 0x40000000;
constexpr uint32_t WIZARD_CANCEL = 0x80000000;

// The page ids before the first and after the last page.
constexpr int32_t kWizardNoPage = -1;
constexpr int32_t kWizardEnd = 0x7FFFFFFF;
// What validateMove answers to refuse (as 0 does).
constexpr int32_t kWizardRefuse = int32_t(0x80000003u);
// A page's notifications come with its id plus this.
constexpr int32_t kWizardPageMessageBase = 10076;

// The dialog's commands to its current page (and the buttons' commands).
enum : uint32_t {
    WizCmdHelp = 62,
    WizCmdCancel = 67,
    WizCmdBack = 69,
    WizCmdNext = 70,
    WizCmdShown = 71,
    WizCmdLeft = 72,
    WizCmdTitle = 73,
    WizCmdSubtitle = 74,
    WizCmdInit = 75,
    WizCmdDestroyed = 76,
    WizCmdAbout = 77,
    WizCmdHelpTopic = 32,
    WizCmdOwnHelpText = 33,
};

// The initialisation record a page is sent with WizCmdInit.
struct FXQWizardPageInit {
    FXQWizardDialog* dialog = nullptr;
    int32_t pageId = -1;
    FXWindow* packer = nullptr;
    FXObject* target = nullptr;
    int32_t messageId = -1;
    uint32_t flags = 0;
    uint32_t param = 0;
};

class FXQWizardDialog : public FXDialogBox {
    FXDECLARE(FXQWizardDialog)
public:
    // One added page: the dialog's copy of its description, the key it was
    // last found by, its packer and page object (null until made) and the
    // list links.
    struct Node {
        FXQWizardPageDesc desc;
        int32_t key = -1;
        FXWindow* packer = nullptr;
        FXQWizardPage* page = nullptr;
        Node* prev = nullptr;
        Node* next = nullptr;
    };
    // A page left by Next: its key, flags and the group anchor of the time.
    struct History {
        int32_t key;
        uint32_t flags;
        int32_t anchor;
    };

    FXQWizardDialog(FXWindow* owner, const FXString& title, FXIcon* picture, FXIcon* bannerIcon,
                    FXIcon* secondPicture, const FXString& text1, const FXString& text2,
                    uint32_t unused, uint32_t options, int32_t x, int32_t y, int32_t width,
                    int32_t height, int32_t spacingX, int32_t spacingY);
    FXQWizardDialog(FXApp* app, const FXString& title, FXIcon* picture, FXIcon* bannerIcon,
                    FXIcon* secondPicture, const FXString& text1, const FXString& text2,
                    uint32_t unused, uint32_t options, int32_t x, int32_t y, int32_t width,
                    int32_t height, int32_t spacingX, int32_t spacingY);
    ~FXQWizardDialog() override;

    int32_t addPage(const FXQWizardPageDesc& desc);
    // Copies the description out; the caller owns the page's items from then.
    bool takePageDesc(int32_t key, FXQWizardPageDesc& out);
    Node* findPage(int32_t key);

    void setPictureIcon(FXIcon* icon);
    void setBannerIcon(FXIcon* icon);
    void setSecondPictureIcon(FXIcon* icon);
    void setBannerColors(FXColor start, FXColor colour);
    void setBannerTextColor(FXColor colour);
    void notifyCurrentPage();
    void beginBusy();
    void endBusy();
    void lockButtons();
    void unlockButtons();
    void destroyPages();
    // Shows the page of that id (kWizardNoPage and kWizardEnd show none).
    // False when the page could not be made (the previous page is shown
    // again).
    bool setCurrentPage(int32_t id);

    int32_t getCurrentPageId() const { return current_; }
    FXQWizardPage* getCurrentPage() const;
    int32_t getPageCount() const { return pageCount_; }
    int32_t getGroupAnchor() const { return anchor_; }
    int32_t getHistoryLength() const { return int32_t(history_.size()); }
    const std::vector<History>& getHistory() const { return history_; }
    FXQWizardDialog* getActiveWizard() const { return active_; }
    FXQWizardDialog* getParentWizard() const { return parent_; }

    FXQWizardButton* getNextButton() const { return next_; }
    FXQWizardButton* getBackButton() const { return back_; }
    FXQWizardButton* getCancelButton() const { return cancel_; }
    FXQWizardButton* getHelpButton() const { return help_; }
    FXPacker* getBanner() const { return banner_; }
    FXSwitcher* getSwitcher() const { return switcher_; }
    FXQTextView* getTitleView() const { return titleView_; }
    FXQTextView* getSubtitleView() const { return subtitleView_; }
    FXLabel* getPictureLabel() const { return pictureLabel_; }

    // The help texts of the dialog's windows: the shell's table holds the
    // key of a window, the dialog the text of a key.
    void registerHelpText(FXWindow* window, uint32_t key, const FXString& text);
    bool changeHelpText(uint32_t key, const FXString& text);
    FXString helpTextOf(FXWindow* window);
    FXString helpTextForKey(uint32_t key) const;

    void create() override;
    void destroy() override;
    int32_t getMinimumWidth() override { return parent_ ? parent_->getMinimumWidth() : minWidth_; }
    int32_t getMinimumHeight() override {
        return parent_ ? parent_->getMinimumHeight() : minHeight_;
    }
    void show(uint32_t placement) override;
    void hide() override;

    virtual int32_t nextPageId(int32_t id);
    virtual int32_t backPageId(int32_t current);
    virtual int32_t mapPageKey(int32_t key) { return key; }
    virtual void onFinish() {}
    virtual FXMenuPane* createWindowMenu(FXWindow* owner, uint32_t options);
    virtual void onAbout() {}
    virtual FXApp* application() { return getApp(); }
    virtual void applyPageHeader(Node* node);
    virtual int32_t reserved() { return 0; }
    virtual FXQWizardPage* createPage(Node* node);
    virtual int32_t onPageUpdate(FXObject* /*sender*/, int32_t /*current*/, void* /*data*/) {
        return 1;
    }
    virtual int32_t onPageCommand(FXObject* /*sender*/, int32_t /*current*/, void* /*data*/) {
        return 1;
    }
    virtual int32_t onPageChanged(FXObject* /*sender*/, int32_t /*current*/, void* /*data*/) {
        return 1;
    }
    virtual int32_t validateMove(int32_t /*target*/) { return 1; }
    virtual bool mayGoBack(int32_t /*target*/) { return true; }
    virtual void beforeShowPage(int32_t /*id*/) {}
    virtual void beforeLeavePage(int32_t /*id*/) {}
    virtual void afterShowPage(int32_t /*id*/) {}
    virtual bool mayClose() { return true; }
    virtual bool isNested() const { return parent_ != nullptr; }
    // Made with WIZARD_NESTED over a window that is no wizard: its pages
    // live in that window, which must outlive the dialog.
    bool isEmbedded() const { return embedded_; }

    int32_t onClose(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdAbout(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdBack(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdHelp(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCancel(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdTitle(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSubtitle(FXObject* sender, FXSelector sel, void* data);
    int32_t onPageUpd(FXObject* sender, FXSelector sel, void* data);
    int32_t onPageCmd(FXObject* sender, FXSelector sel, void* data);
    int32_t onPageChg(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdHelpTopic(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdOwnHelpText(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQWizardDialog() = default;

private:
    void build(FXWindow* owner, FXIcon* picture, FXIcon* bannerIcon, FXIcon* secondPicture);
    void buildButtons();
    void buildPanels(FXWindow* owner, FXIcon* picture, FXIcon* bannerIcon, FXIcon* secondPicture);
    // The candidate search of Next from a start id (nextPageId when none).
    int32_t searchCandidate(bool fromStart, int32_t start);
    // Sends a page command; 1 when no page is current.
    int32_t askPage(uint32_t command, void* data = nullptr);
    void setButtonHelp(FXQWizardButton* button, uint32_t key, uint32_t message);
    // Deletes the pages' objects and packers (nested wizards' too).
    void dropPageObjects();
    FXQWizardDialog* root();
    bool historyUpTheChain();

    Node* currentNode_ = nullptr;
    int32_t lockDepth_ = 0;

    Node* pages_ = nullptr;
    // Most recent last.
    std::vector<History> history_;
    FXIcon* picture_ = nullptr;
    FXIcon* bannerIcon_ = nullptr;
    FXIcon* secondPicture_ = nullptr;
    FXQWizardButton* cancel_ = nullptr;
    FXQWizardButton* next_ = nullptr;
    FXQWizardButton* back_ = nullptr;
    FXQWizardButton* help_ = nullptr;
    FXPacker* banner_ = nullptr;
    FXSwitcher* switcher_ = nullptr;
    FXLabel* pictureLabel_ = nullptr;
    FXHorizontalFrame* exterior_ = nullptr;
    FXVerticalFrame* interior_ = nullptr;
    FXVerticalFrame* textColumn_ = nullptr;
    FXVerticalFrame* pictureColumn_ = nullptr;
    FXHorizontalFrame* bannerRow_ = nullptr;
    FXQTextView* titleView_ = nullptr;
    FXQTextView* subtitleView_ = nullptr;
    FXLabel* bannerIconLabel_ = nullptr;
    FXLabel* secondPictureLabel_ = nullptr;
    int32_t pageCount_ = 0;
    int32_t current_ = kWizardNoPage;
    int32_t anchor_ = -1;
    bool savedNext_ = false;
    FXString text1_, text2_;
    FXQWizardDialog* active_ = nullptr;
    FXQWizardDialog* parent_ = nullptr;
    int32_t minWidth_ = 500;
    int32_t minHeight_ = 400;
    int32_t highest_ = 0;
    bool mainWindow_ = false;
    bool embedded_ = false;
    std::map<uint32_t, FXString> helpTexts_;
    std::unique_ptr<FXImage> helpPictures_[3];
};
