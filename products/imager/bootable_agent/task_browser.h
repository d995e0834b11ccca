// The agent's tasks: the files of the folder "Scripts" of the storage
// folder, each an XML document whose root is the task's batch, as a
// browsable collection. Each task gives its identifier (its "uuid", else
// its file name up to the first "."), display name, description, priority
// and path, and its column texts for a list.
//
// Rules:
// - A file that does not parse is still a task: no document, the display
//   name "Invalid script file!", the identifier from its file name, an
//   empty description and priority 3; it is parsed again on the next
//   request.
// - Setting the priority or the display name writes the file only when the
//   value changed; a save replaces the file whole (a new file renamed over
//   the old), so a failed save keeps the old task.
// - The browser is used from one thread at a time; the folder's change
//   notification may come on another and is ordered by the handler's
//   mutex against the browser's going away.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "file/dir.h"
#include "processor/browser.h"
#include "processor/interface_ids.h"
#include "processor/string.h"
#include "processor/xml.h"

namespace Processor {

class TaskBrowserItem : public virtual BrowserItem {
    PROCESSOR_INTERFACE(TaskBrowserItem, IID::TaskBrowserItem, BrowserItem)
public:
    enum Priority : int32_t { kLow = 2, kNormal = 3, kHigh = 4 };

    virtual String GetId() = 0;
    // Always 0 for a task file.
    virtual int32_t GetState() = 0;
    virtual int32_t GetPriority() = 0;
    // 2 writes "low", 4 "high", anything else "normal"; false when the file
    // had to be written and could not be.
    virtual bool SetPriority(int32_t priority) = 0;
    virtual String GetDisplayName() = 0;
    virtual String GetDescription() = 0;
    // Only a task with a "display" element takes a new name.
    virtual bool SetDisplayName(const String& name) = 0;
    // The document, parsed on first request; null when it does not parse.
    virtual const XmlDocument* Load() = 0;
    virtual bool Save() = 0;
    virtual String GetFileName() = 0;
    // The file's full path; empty when the file cannot be opened.
    virtual String GetPath() = 0;
};

class TaskBrowser;

// Reports the folder's changes to the browser while it is attached.
class TaskBrowserNotificationHandler final : public i_dir::notification {
public:
    explicit TaskBrowserNotificationHandler(TaskBrowser* browser) : browser_(browser) {}
    void DirectoryChanged(i_dir* directory) override;
    void Detach();

private:
    std::mutex mutex_;
    TaskBrowser* browser_;
};

class TaskBrowser : public virtual Browser {
    PROCESSOR_INTERFACE(TaskBrowser, IID::TaskBrowser, Browser)
    PROCESSOR_IMPLEMENTS(TaskBrowser)
public:
    // The folder "Scripts" under the maker's name and folder_name (empty:
    // the setting "storage_dir_name") in the storage folder, opened on
    // first use.
    explicit TaskBrowser(const String& folder_name = String());
    // An opened folder.
    explicit TaskBrowser(std::shared_ptr<rio_dir> folder);
    ~TaskBrowser() override;

    using Browser::CreateIterator;
    // Over every entry of the folder in its own order; null when the
    // folder cannot be opened.
    std::unique_ptr<InterfaceIterator> CreateIterator(Interface* source) override;
    // The first task whose identifier is name, else the first whose
    // display name is; empty when none is (an empty name finds nothing).
    AutoRef<TaskBrowserItem> FindTask(const String& name);
    // The opened folder (null when it cannot be opened).
    std::shared_ptr<rio_dir> OpenFolder();
    void ReleaseFolder();
    // Called when the folder reports a change; nothing here.
    virtual void Changed() {}

private:
    String folder_name_;
    std::shared_ptr<rio_dir> folder_;
    TaskBrowserNotificationHandler* handler_ = nullptr;  // counted
};

// A task over a file of the folder.
AutoRef<TaskBrowserItem> MakeTaskBrowserItem(std::shared_ptr<rio_dir> folder,
                                             const String& file_name);

}  // namespace Processor
