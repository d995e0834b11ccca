// The check boxes of a browser's folder tree on the wizards' file pages:
// a press on a row's box ticks or unticks the item in the browser, and the
// rows show the boxes as the browser has them (the tree itself keeps no
// state of its own).
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_tree_list.h"

class FXQDirTreeList;
class FXWindow;

// The first folder tree below the window (depth first), or null.
FXQDirTreeList* FindDirTree(FXWindow* w);

// A left-button press on the tree: on a row's check box with the
// browser's click-checks option, the item's check is toggled and the rows
// are shown again. 1 when the press was taken (on a box), else 0.
int32_t PressTreeCheckBox(FXQBrowser* browser, FXTreeList* tree, const FXEventRecord* e);

// Every row at and after `first`, with their children, shows the
// browser's check state and whether it can be checked.
void ShowTreeChecks(FXQBrowser* browser, FXTreeList* tree, FXTreeItem* first);
