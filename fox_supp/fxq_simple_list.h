// A details list that brings its own browser, so that a dialog fills a
// table of text rows without a browser model: columns are added by
// caption, rows by text (numbered from 1, never reused), optionally under
// numbered group captions. The rows' texts are kept by the browser, so a
// rebuild of the view (a sort, a regrouping) shows them again.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "fox_supp/fxq_icon_list.h"

class FXQSimpleBrowserItem : public FXQBrowserItem {
public:
    explicit FXQSimpleBrowserItem(int32_t id) : id_(id) {}
    int32_t getId() const { return id_; }
    FXString getName() const override;
    int32_t getRelation(const FXQBrowserItem* other) const override;
    FXQBrowserItem* clone() const override { return new FXQSimpleBrowserItem(id_); }
    bool isContainer() const override { return id_ == 0; }

private:
    int32_t id_;
};

class FXQSimpleBrowser : public FXQBrowser {
public:
    struct Row {
        int32_t id = 0;
        int32_t group = 0;
        std::map<int32_t, FXString> texts;
        void* data = nullptr;
    };
    explicit FXQSimpleBrowser(FXQorvaneApp* app);
    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t flags) override;
    FXString getItemText(const FXQBrowserItem* item) override;
    Row* row(int32_t id);
    std::vector<Row>& rows() { return rows_; }

private:
    std::vector<Row> rows_;
};

class FXQSimpleList : public FXQIconList {
    FXDECLARE(FXQSimpleList)
public:
    FXQSimpleList(FXComposite* parent, uint32_t options = 0, FXObject* target = nullptr,
                  uint32_t id = 0);
    ~FXQSimpleList() override;

    int32_t addColumn(const FXString& caption, uint32_t flags, int32_t id);
    FXQIconGroup* ensureGroup(int32_t key, const FXString& caption);
    FXQIconItem* insertItem(int32_t groupKey, const FXString& text);
    FXQIconItem* appendItem(const FXString& text);
    void setColumnText(FXQIconItem* row, int32_t column, const FXString& text);
    void setRowData(FXQIconItem* row, void* data);
    void* getRowData(FXQIconItem* row);
    void setBrowserOptions(uint32_t options);
    uint32_t getBrowserOptions() const;
    void selectItem(FXQIconItem* row, bool add, bool notify);
    // Adds the row to the browser's second item set (its check marks) or
    // takes it out.
    void markItem(FXQIconItem* row, bool add, bool notify);
    // The browser's selection operation on the row, as a click without
    // modifiers does it (a disabled row is refused by the browser).
    void activateItem(FXQIconItem* row, bool notify);
    void setItemEnabled(FXQIconItem* row, bool enabled, bool notify);
    const FXQBrowserItem* setCurrentRow(FXQIconItem* row, bool notify);
    FXQIconItem* currentRow() const;
    FXQIconItem* firstItem();
    FXQIconItem* nextItem();
    FXQIconItem* findItem(const FXString& text);
    void removeItem(const FXString& text);
    int32_t rowId(const FXQIconItem* row) const;
    FXQSimpleBrowser* simpleBrowser() const { return browser_; }

    FXString cellTextFor(const FXQBrowserItem* item, int32_t column) override;
    // Rows compare by their number in an ordinal column: the order they
    // were added in.
    int64_t itemOrdinal(const FXQBrowserItem* item) override;
    int32_t getGroupId(const FXQBrowserItem* item) override;
    FXQBrowserViewGroup* createGroup(int32_t id, const FXQBrowserItem* item) override;

protected:
    FXQSimpleList() = default;

private:
    FXQSimpleBrowser* browser_ = nullptr;
    int32_t nextColumnId_ = 0;
    int32_t itemCount_ = 0;
    FXQBrowserView::Position at_;
    std::map<int32_t, FXString> captions_;
};
