// The shell window's document: a browser whose items are the shell's own
// items (pages, tasks, tools), each known by its verb name and its id. The
// browser asks the shell window about them; when the shell window shows an
// object in a main view and the item has a counterpart there, that object
// answers instead.
#pragma once

#include <cstdint>
#include <string>

#include "fox_supp/fxq_browser.h"

class FXQShellWindow;

class FXQShellBrowserItem : public FXQBrowserItem {
    FXDECLARE(FXQShellBrowserItem)
public:
    FXQShellBrowserItem(const std::string& name, uint32_t id) : name_(name), id_(id) {}
    FXQShellBrowserItem(const FXQShellBrowserItem&) = default;

    const std::string& getShellName() const { return name_; }
    uint32_t getShellId() const { return id_; }
    FXString getName() const override;
    // The same item: the same name and the same id.
    int32_t getRelation(const FXQBrowserItem* other) const override;
    FXQBrowserItem* clone() const override { return new FXQShellBrowserItem(*this); }

protected:
    FXQShellBrowserItem() = default;

private:
    std::string name_;
    uint32_t id_ = 0;
};

class FXQShellBrowser : public FXQBrowser {
    FXDECLARE(FXQShellBrowser)
public:
    explicit FXQShellBrowser(FXQShellWindow* shell);

    FXQShellWindow* getShellWindow() const { return shell_; }
    // The shell window leaves before its document does.
    void forgetShellWindow() { shell_ = nullptr; }

    FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t kind) override;
    FXIcon* getItemOpenIcon(const FXQBrowserItem* item, uint32_t kind) override;
    // The title as plain text (labels), the description as mark-up of the
    // UI description (the preview shows it; see FXQShellWindow::setItemText).
    FXString getDisplayText(const FXQBrowserItem* item) override;
    FXString getItemText(const FXQBrowserItem* item) override;
    FXString getTypeText(const FXQBrowserItem* item) override;
    // Overlay icons: every item has one, the same for every index.
    virtual int32_t getOverlayCount(const FXQBrowserItem*) { return 1; }
    virtual FXIcon* getOverlayIcon(const FXQBrowserItem* item, int32_t index, uint32_t kind);
    virtual FXString getItemHelp(const FXQBrowserItem* item);
    virtual FXString getItemTip(const FXQBrowserItem* item) { return getItemHelp(item); }

    // The size class of an icon kind: 1 large, 2 extra, others small.
    static uint32_t sizeClassOf(uint32_t kind);

protected:
    FXQShellBrowser() = default;

private:
    FXQShellWindow* shell_ = nullptr;
};
