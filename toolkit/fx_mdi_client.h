// The MDI client: the scrolled area that holds document windows (MDI
// children). It keeps them in a list in creation order, knows the active
// one, tiles and cascades them, computes the scrolled extent from their
// places, closes documents on request and passes every message it does
// not handle itself to the active child, so menu entries and buttons that
// act on "the current document" can target the client.
#pragma once

#include <cstdint>

#include "toolkit/fx_scroll_area.h"
#include "toolkit/fx_string.h"

class FXMDIChild;

class FXMDIClient : public FXScrollArea {
    FXDECLARE(FXMDIClient)
    friend class FXMDIChild;

public:
    // Message ids of the MDI family; the children handle the same ids.
    enum : uint32_t {
        TileHorizontal = 41,
        TileVertical = 42,
        Cascade = 43,
        Maximize = 44,
        Minimize = 45,
        Restore = 46,
        Close = 47,
        WindowMenu = 48,
        BarWindow = 49,
        BarMinimize = 50,
        BarRestore = 51,
        BarClose = 52,
        Next = 53,
        Previous = 54,
        CloseDocument = 56,
        CloseAll = 57,
        WindowList = 65400,
        Window1 = 65401,
        Window10 = 65410,
    };

    FXMDIClient(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                int32_t width = 0, int32_t height = 0);
    ~FXMDIClient() override;

    int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override;
    // The window part (not the scroll area's), every child in list order
    // and the active one as object references, the cascade steps and the
    // extent. The stream carries no window tree, so a load takes the
    // children it names in as its own, in their order after any it has, and
    // makes the loaded active child active. The older stored form, which
    // named only the first, last and active children, still loads (as
    // first, active, last).
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void layout() override;
    // The frames stack as they are raised (the active one on top).
    bool stacksChildrenByList() const override { return false; }
    void recalc() override;
    int32_t queryExtentWidth() override;
    int32_t queryExtentHeight() override;
    void shiftContents(int32_t x, int32_t y) override;

    // Makes the child (or none) the active one; answers whether it changed.
    bool setActiveChild(FXMDIChild* child, bool notify = true);
    FXMDIChild* getActiveChild() const { return activeChild_; }
    FXMDIChild* getFirstChild() const { return firstChild_; }
    FXMDIChild* getLastChild() const { return lastChild_; }
    bool sendToAllChildren(FXObject* sender, FXSelector sel, void* data);
    bool sendToDocumentChildren(FXObject* document, FXObject* sender, FXSelector sel, void* data);
    int32_t getCascadeX() const { return cascadeX_; }
    int32_t getCascadeY() const { return cascadeY_; }
    void setCascadeX(int32_t step) { cascadeX_ = step; }
    void setCascadeY(int32_t step) { cascadeY_ = step; }

    // The first shown child that accepts input after (or before) the start
    // along the list; no wrap-around, null without a start.
    FXMDIChild* walkForward(FXMDIChild* start) const;
    FXMDIChild* walkBackward(FXMDIChild* start) const;

    // The text of window-list entry k (1 to 10) for a title: the hot key
    // digit, then the title as plain text ("&" doubled, tabs as blanks) so
    // no title ever becomes a hot key, a tip or a help text.
    static FXString windowListText(int32_t k, const FXString& title);

    int32_t onChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onConfigure(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdIfAny(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdActive(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdBar(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdTile(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCascade(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdPrevious(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPrevious(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdCloseDocument(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCloseDocument(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCloseAll(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdWindowList(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdWindow(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdWindow(FXObject* sender, FXSelector sel, void* data);

protected:
    FXMDIClient();

private:
    // Answers the update's sender with one of the common command ids.
    void answer(FXObject* sender, uint32_t id, void* data = nullptr);
    void measure();
    FXMDIChild* childAt(int32_t k) const;

    int32_t cascadeX_ = 24;
    int32_t cascadeY_ = 24;
    int32_t extentLeft_ = 0;
    int32_t extentRight_ = 0;
    int32_t extentTop_ = 0;
    int32_t extentBottom_ = 0;
    FXMDIChild* firstChild_ = nullptr;
    FXMDIChild* lastChild_ = nullptr;
    FXMDIChild* activeChild_ = nullptr;
};
