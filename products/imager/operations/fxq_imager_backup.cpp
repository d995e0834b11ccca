/*
 * Connects a backup to the wizard that runs it. Questions from the base operation go to the
 * application's messenger, unless suppressQuestions makes both error handlers return the error
 * they were given. RefreshWizard runs the stored function through callLocked, and
 * ListArchiveDevices turns device records into names.
 */
#include "products/imager/operations/fxq_imager_backup.h"

#include "fox_supp/fxq_app.h"

using Processor::AutoRef;
using Processor::String;

FXQImagerBackup::FXQImagerBackup(FXQorvaneApp* app, FXQSubwizardDialog* wizard,
                                 std::function<int32_t()> browsers)
    : app_(app), wizard_(wizard), browsers_(std::move(browsers)) {
    // Without an application no question handler is set here, and RefreshWizard answers false.
    if (app_) SetQuestionHandler(app_->getMessenger());
}

FXQImagerBackup::~FXQImagerBackup() = default;

AutoRef<Processor::Interface> FXQImagerBackup::QueryInterfaceExact(
    uint32_t id, const Processor::MetaClass* exact) {
    if (id == kInterfaceId) {
        Processor::MetaClass* mc = Processor::InterfaceMetaClass<FXQImagerBackup>::Instance();
        if (!exact || exact == mc) return AutoRef<Processor::Interface>::FromTyped(this);
    }
    return Tessarin::Backup::QueryInterfaceExact(id, exact);
}

Common::Error FXQImagerBackup::OnWriteError(uint32_t volume, Common::Error reason) {
    if (suppressQuestions) return reason;
    return Tessarin::Backup::OnWriteError(volume, std::move(reason));
}

Common::Error FXQImagerBackup::OnReadError(uint32_t volume, Common::Error reason) {
    if (suppressQuestions) return reason;
    return Tessarin::Backup::OnReadError(volume, std::move(reason));
}

namespace {

int32_t RunBrowsers(void* p) {
    return (*static_cast<std::function<int32_t()>*>(p))();
}

}  // namespace

bool FXQImagerBackup::RefreshWizard() {
    if (!browsers_ || !app_) return false;
    // Passes the address of the member, so this object must stay alive until the call returns.
    // Results other than 1, such as 2 or -1, count as failure.
    return app_->callLocked(&RunBrowsers, &browsers_) == 1;
}

bool FXQImagerBackup::ListArchiveDevices(std::vector<String>& names) {
    std::vector<backupmedia::DeviceRecord> devices;
    ListDevices(devices);
    for (const backupmedia::DeviceRecord& d : devices) {
        // The bound matters because a name may fill the whole array without a terminator. With n
        // at 0 the identifier is used instead, bounded by strnlen for the same reason.
        size_t n = 0;
        while (n < std::size(d.nodeName) && d.nodeName[n]) ++n;
        names.push_back(
            n ? String(d.nodeName, int32_t(n))
              : String(
                    std::string(d.identifier, strnlen(d.identifier, sizeof d.identifier)).c_str()));
    }
    return !names.empty();
}
