// An option page of one check box over one byte of the wizard's record (1
// on, 0 off): the fast incremental backup and the security settings of
// backed-up and of restored files. Each page gives its texts.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"

class FXCheckButton;

class FXQOptionCheckPage : public FXQWizardPage {
    FXDECLARE(FXQOptionCheckPage)
public:
    enum : uint32_t { Box = 10000 };

    class UserData : public Processor::RefObject {
    public:
        explicit UserData(uint8_t* value, uint8_t* second = nullptr)
            : value(value), second(second) {}
        uint8_t* value;
        uint8_t* second;
    };

    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;

    virtual FXString introText() const { return FXString(); }
    virtual uint32_t introOptions() const { return 0x100400; }
    virtual FXString caption() const { return FXString(); }
    virtual FXString hint() const { return FXString(); }

    FXCheckButton* box() const { return box_; }

    int32_t onCmdBox(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdBox(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQOptionCheckPage() = default;
    uint8_t* value_ = nullptr;
    uint8_t* second_ = nullptr;

private:
    FXCheckButton* box_ = nullptr;
};
