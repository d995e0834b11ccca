// What the file selector does to the folders it shows: the free name for
// a new file or folder, creating a folder in the browser's location and
// removing a file or a folder with everything below it. The selector shows
// the message these answer; they never ask anything themselves.
//
// A folder name is one plain name: "", ".", ".." and names holding a
// separator are refused before anything is created, so a typed name can
// never create a folder outside the chosen place. The removal deletes a
// link as a link and never follows it into its target.
#pragma once

#include <cstdint>
#include <memory>

#include "file/dir.h"
#include "fox_supp/fxq_file_browser.h"

namespace FXQFileSelectorOps {

// Messages of the selector's file operations.
enum : uint32_t {
    MsgCreateFailed = 1240,
    MsgCannotCreateHere = 1241,
    MsgDeleteFolderFailed = 1247,
    MsgCannotDeleteFolderHere = 1248,
    MsgDeleteFileFailed = 1249,
    MsgCannotDeleteFileHere = 1250,
};
// Names tried before generation gives up: a directory that reports every
// name as present (a failing share) would otherwise hold the GUI forever.
constexpr uint32_t kMaxNameTries = 10000;

bool isPlainName(const FXString& name);

// The item of the first free name base+suffix, base(1)+suffix, ... in the
// browser's location; null when the location is no folder, cannot be
// opened or no name is free within kMaxNameTries.
std::unique_ptr<FXQFileBrowserItem> makeNewItem(FXQFileBrowser* browser, const FXString& base,
                                                const FXString& suffix);

// Creates the folder in the browser's location and makes it the location.
// Answers 0, or the message to show.
uint32_t createFolder(FXQFileBrowser* browser, const FXString& name);

// Removes the entry of the name from the directory: a folder with
// everything below it, a link or file by itself. False when anything stayed.
bool removeEntry(rio_dir* directory, const char16_t* name);

// Removes the browser's current item (file, link or folder). Answers 0, or
// the message to show.
uint32_t deleteCurrent(FXQFileBrowser* browser);

}  // namespace FXQFileSelectorOps
