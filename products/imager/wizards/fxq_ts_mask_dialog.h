// The dialog in which one exclusion mask (a file name, a path or a mask
// with wildcards) is added or edited. OK is enabled only while the field
// holds text, so an empty mask is never handed back; what was accepted is
// kept in the field's history.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_operation_dialog.h"

class FXImage;
class FXQHistoryField;

class FXQTSMaskDialog : public FXQOperationDialog {
    FXDECLARE(FXQTSMaskDialog)
public:
    enum : uint32_t { Field = 0x45, HelpTopicQuery = 0x20 };
    static constexpr uint32_t kHelpTopic = 100969;
    static constexpr const char16_t* kHistorySection = u"ExcludeMaskDialogMaskFieldSection";
    static constexpr const char16_t* kAddTitle = u"Add File Exclusion Criterion";
    static constexpr const char16_t* kEditTitle = u"Edit File Exclusion Criterion";

    // mask: in, the text to edit (empty to add); out, the accepted text.
    FXQTSMaskDialog(FXWindow* owner, FXString* mask, FXImage* picture);

    void create() override;
    FXQHistoryField* field() const { return field_; }

    int32_t onFieldChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdOk(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdHelpTopic(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQTSMaskDialog() = default;

private:
    FXString* mask_ = nullptr;
    FXQHistoryField* field_ = nullptr;
};
