// The help window: a row of navigation buttons (Hide, Home, Back, Forward,
// Previous, Next) across the top, the contents tree of the topics on the
// left and the current page, turned into mark-up by the help rules, on the
// right. There is at most one; FXQXMLHelp::showHelp is the handler the
// program registers with the application (setHelpHandler), so any widget
// opens help by topic number. The window stays usable while a wizard or a
// dialog runs its modal loop, and never gets smaller than 600 x 450. Its
// print command (no button sends it) puts the page shown on the program's
// printer, when there is one.
//
// The help document is read from the request's own data, else from the
// program's folder or the resource archive, never from the working folder.
//
// The contents are shown by the toolkit's tree list behind a small seam
// (FXQHelpContents), filled once from the browser's topics.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_help_document.h"
#include "fox_supp/fxq_processor.h"
#include "fox_supp/fxq_text_view.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_top_window.h"

class FXButton;
class FXIcon;
class FXSplitter;
class FXTreeList;
class FXTreeItem;
class FXQHelpView;

class FXQHelpTextView : public FXQTextView {
public:
    FXQHelpTextView(FXWindow* parent, FXQHelpBrowser* browser, uint32_t options);
    // A topic id opens that topic; anything else is the text view's (an
    // anchor of the page).
    bool handleLink(const FXString& text) override;
    // Shows the browser's current item, scrolled to the pending position.
    void render();
    void setPending(int32_t x, int32_t y) {
        pendingX_ = x;
        pendingY_ = y;
    }
    const FXQBrowserItem* shownItem() const { return shown_.get(); }

private:
    FXQHelpBrowser* browser_;
    std::unique_ptr<FXQBrowserItem> shown_;
    int32_t pendingX_ = 0, pendingY_ = 0;
};

// Navigation and history. Every entry keeps the page and the scroll
// position it had when the entry was made; the front of the back list is
// the page shown.
class FXQHelpProcessor : public FXQProcessor {
    FXDECLARE(FXQHelpProcessor)
public:
    enum : uint32_t {
        CmdBack = 68,
        CmdForward = 69,
        CmdHome = 70,
        CmdPrev = 71,
        CmdNext = 72,
        CmdPrint = 73
    };

    FXQHelpProcessor(FXApp* app, FXQHelpBrowser* browser, FXQHelpTextView* view);
    ~FXQHelpProcessor() override;

    // New items (owned by the caller), or null.
    FXQBrowserItem* nextTopic(const FXQBrowserItem* item, bool skipChildren) const;
    FXQBrowserItem* previousTopic(const FXQBrowserItem* item) const;

    void back();
    void forward();
    void home();
    void next();
    void previous();
    size_t backCount() const { return back_.size(); }
    size_t forwardCount() const { return forward_.size(); }

    int32_t onBrowserChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQHelpProcessor() = default;

private:
    struct Entry {
        std::shared_ptr<FXQBrowserItem> item;
        int32_t x = 0, y = 0;
    };
    FXString titleOf(const FXQBrowserItem* item) const;
    void open(const FXQBrowserItem* item);
    void answer(FXObject* sender, bool on, const FXString& text) const;
    void updateBack(FXObject* sender);
    void updateForward(FXObject* sender);
    void updateHome(FXObject* sender);
    void updateStep(FXObject* sender, bool forwardStep);

    FXQHelpBrowser* browser_ = nullptr;
    FXQHelpTextView* view_ = nullptr;
    std::deque<Entry> back_, forward_;
};

class FXQHelpView : public FXPacker {
    FXDECLARE(FXQHelpView)
public:
    enum : uint32_t { CmdLink = 62, CmdContents = 80 };

    FXQHelpView(FXComposite* parent, Processor::XmlDocument* help, uint32_t options);
    ~FXQHelpView() override;

    bool selectTopic(uint32_t topic);
    FXQHelpBrowser* browser() const { return browser_; }
    FXQHelpProcessor* processor() const { return processor_.get(); }
    FXQHelpTextView* textView() const { return text_; }
    FXTreeList* contents() const { return tree_; }
    FXPacker* contentsPane() const { return left_; }
    // Hide, Home, Back, Forward, Prev, Next.
    FXButton* button(size_t i) const { return buttons_.at(i); }

    int32_t onCmdLink(FXObject*, FXSelector, void*) { return 1; }
    int32_t onCmdHide(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdHide(FXObject* sender, FXSelector sel, void* data);
    int32_t onContents(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQHelpView() = default;

private:
    void fillContents(FXTreeItem* parent, const FXQBrowserItem* item, int depth);

    FXQHelpBrowser* browser_ = nullptr;
    std::unique_ptr<FXQHelpProcessor> processor_;
    FXQHelpTextView* text_ = nullptr;
    FXPacker* left_ = nullptr;
    FXTreeList* tree_ = nullptr;
    std::vector<FXButton*> buttons_;
    std::vector<std::unique_ptr<FXQBrowserItem>> contentsItems_;
};

class FXQXMLHelp : public FXTopWindow {
    FXDECLARE(FXQXMLHelp)
public:
    FXQXMLHelp(FXWindow* owner, const FXString& file, const void* data, uint32_t size);
    ~FXQXMLHelp() override;

    int32_t getMinimumWidth() override { return 600; }
    int32_t getMinimumHeight() override { return 450; }
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    bool takesInputWhileModal() const override { return true; }

    bool openTopic(uint32_t topic);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    FXQHelpView* view() const { return view_; }

    // The handler of the application's help requests.
    static bool showHelp(FXQHelpRequest* request);
    static FXQXMLHelp* current();
    // The error boxes go here (tests read them; null: message boxes).
    using ErrorSink = void (*)(FXWindow* owner, const FXString& text);
    static void setErrorSinkForTests(ErrorSink sink);

protected:
    FXQXMLHelp() = default;

private:
    void error(const FXString& text);

    FXQHelpView* view_ = nullptr;
    std::unique_ptr<Processor::XmlDocument> document_;
    // The window's own pictures (32 and 16 pixels), built into the program.
    std::unique_ptr<FXIcon> icon_, miniIcon_;
    FXString file_;
    std::vector<uint8_t> data_;
};
