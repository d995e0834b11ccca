#include "products/imager/wizards/hidden_zone/zone_activation.h"

#include "recovery/wakemend/activation_script.h"
#include "recovery/wakemend/zone_settings.h"

namespace F = Recovery::ActivationFlag;
using Processor::String;

ZoneActivationPlan PlanZoneActivation(const ZoneActivationChoice& c) {
    ZoneActivationPlan plan;
    if (c.change_password) {
        plan.description = String(u"Change password for Qorvane Lockzone");
        plan.flags = F::ChangePassword;
    } else if (c.oem) {
        plan.description = String(u"Activate Qorvane Wakemend");
        plan.flags = F::WriteBoot | F::Oem;
    } else if (c.do_not_activate) {
        plan.description = String(u"Prepare Qorvane Lockzone");
        plan.flags = F::PrepareOnly;
    } else {
        plan.description = String(u"Activate Qorvane Wakemend");
        plan.flags = c.files_on_medium ? (F::WriteBoot | F::ForceCopy) : F::WriteBoot;
    }
    plan.keep_password = !c.change_password && !c.creating;
    return plan;
}

Processor::AutoRef<Recovery::ActivateQLZOperation> BuildZoneActivation(
    const ZoneActivationChoice& c, String* description) {
    const ZoneActivationPlan plan = PlanZoneActivation(c);
    Processor::AutoRef<Recovery::ActivateQLZOperation> op = Recovery::CreateActivateQLZOperation();
    op->SetFlags(plan.flags);
    if (plan.keep_password) {
        op->SetPassword(String(Recovery::kKeepZonePassword));
    } else {
        op->SetPassword(c.password);
        op->SetQuestion(c.question);
        op->SetAnswer(c.answer);
    }
    if (description) *description = plan.description;
    return op;
}
