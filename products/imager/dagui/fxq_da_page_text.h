// The description text at the top of the disk pages, made apart from the
// pages themselves: the text view's headers and the disk browser's cannot
// meet in one file (both bring a container interface of their own).
#pragma once

#include "toolkit/fx_string.h"

class FXComposite;
class FXWindow;

// A text view of the mark-up without margins (options 0x100400).
FXWindow* FXQDaMakePageText(FXComposite* parent, const FXString& markup);
