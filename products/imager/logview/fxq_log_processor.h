// The commands of the log viewer: delete the selected or all log files
// (after the user said Yes), save a log file to a chosen file, page through
// the files and step from message to message; and whether each command can
// run now, for the buttons that send them.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_processor.h"

class FXQLogBrowser;
class FXQLogBrowserFile;
class o_file;

class FXQLogProcessor : public FXQProcessor {
    FXDECLARE(FXQLogProcessor)
public:
    enum : uint32_t {
        CmdDelete = 66,
        CmdDeleteAll = 68,
        CmdMore = 70,
        CmdLess = 71,
        CmdNextMessage = 72,
        CmdPreviousMessage = 73,
        CmdSave = 74,
    };

    FXQLogProcessor(FXQLogBrowser* browser, FXObject* target, uint32_t message);

    int32_t onUpdate(uint32_t id, FXObject* sender, void* data) override;
    int32_t onCommand(uint32_t id, void* data) override;
    bool contains(uint32_t id) const override;

    // Removes the log file (other items give false) and has the browser
    // rescan; true when it was removed.
    virtual bool deleteItem(const FXQBrowserItem* item);
    virtual bool saveItem(const FXQLogBrowserFile* item, o_file* stream);
    // Every cached log file, not only the page.
    virtual bool deleteAll();

    // The answers of the message steps (new items the caller owns, or null).
    FXQBrowserItem* findNextMessage();
    FXQBrowserItem* findPreviousMessage();

protected:
    FXQLogProcessor() = default;

private:
    FXQLogBrowser* browser() const;
    void deleteSelected();
    void saveSelected();
    bool askYes(const FXString& text);
    // The item whose children the steps walk.
    FXQBrowserItem* container();

    FXQBrowserRef browser_;
};
