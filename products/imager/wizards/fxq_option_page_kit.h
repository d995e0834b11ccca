// What every option page of the image wizards builds the same way: the
// description's page class and user data, the page body with its
// introduction, check boxes and radio buttons with the page as their
// target, and the "Description" box that the pages refresh after a change.
#pragma once

#include <cstdint>

#include "processor/object.h"
#include "toolkit/fx_string.h"

class FXCheckButton;
class FXMetaClass;
class FXObject;
class FXQTextView;
class FXQWizardPage;
class FXRadioButton;
class FXVerticalFrame;
class FXWindow;
struct FXQWizardPageDesc;

namespace OptionPageKit {

// The first control id of a page's check boxes and radio buttons.
constexpr uint32_t kFirstControl = 10000;

// Marks the description as having a page of the class with the user data.
void Describe(FXQWizardPageDesc& desc, const FXMetaClass* pageClass, Processor::RefObject* data);

// A frame filling the page with the introduction text view above the
// controls; the view goes to introView when asked.
FXVerticalFrame* Body(FXQWizardPage* page, const FXString& intro, uint32_t introOptions = 0x100400,
                      FXQTextView** introView = nullptr);

FXCheckButton* Check(FXWindow* parent, FXQWizardPage* page, uint32_t id, const FXString& text);
FXRadioButton* Radio(FXWindow* parent, FXQWizardPage* page, uint32_t id, const FXString& text);

// The group box "Description" with its text view.
FXQTextView* DescriptionBox(FXWindow* parent, uint32_t viewOptions);

// Answers an update request: checks or unchecks the sender.
void AnswerCheck(FXObject* sender, FXObject* self, bool checked);
// Answers an update request: enables or disables the sender.
void AnswerEnable(FXObject* sender, FXObject* self, bool enabled);

// A command of a check box or radio button carries its new state.
inline bool Checked(void* data) {
    return reinterpret_cast<uintptr_t>(data) != 0;
}

}  // namespace OptionPageKit
