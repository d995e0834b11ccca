// The built-in pictures of the file selector's two operation dialogs: a
// folder with a green plus (create a folder) and a page or a folder with a
// red cross (delete a file or a folder). 48 by 48 icons whose ground is
// transparent, so that they sit on the dialog's banner gradient. The
// caller owns the icon.
#pragma once

class FXApp;
class FXIcon;

namespace FXQSelectorPictures {
FXIcon* createFolder(FXApp* app);
FXIcon* deleteItem(FXApp* app, bool file);
}  // namespace FXQSelectorPictures
