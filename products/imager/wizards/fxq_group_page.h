// A page that only shows a text: the head of a group of option pages.
#pragma once

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"
#include "toolkit/fx_string.h"

class FXQTextView;
struct FXQWizardPageDesc;

class FXQGroupPage : public FXQWizardPage {
    FXDECLARE(FXQGroupPage)
public:
    class UserData : public Processor::RefObject {
    public:
        explicit UserData(const FXString& text) : text(text) {}
        FXString text;
    };

    static void describe(FXQWizardPageDesc& desc, const FXString& text);

    FXQGroupPage() = default;
    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    FXQTextView* textView() const { return view_; }

private:
    FXString text_;
    FXQTextView* view_ = nullptr;
};
