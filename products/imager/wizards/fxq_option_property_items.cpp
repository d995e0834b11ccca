/*
 * Makes the tree items of the backup and restore option pages. BackupItems and RestoreItems each
 * set up one record and pass it through the category builders in display order. Each builder goes
 * through Build, which overwrites the record's category fields, runs the page routine and makes an
 * item from the result. The builders pass the wizard's value pointers on to the pages, so the
 * settings themselves stay with the wizard.
 */
#include "products/imager/wizards/fxq_option_property_items.h"

#include "fox_supp/fxq_password_page.h"
#include "products/imager/wizards/fxq_backup_split_page.h"
#include "products/imager/wizards/fxq_wizard_other_options_page.h"
#include "products/imager/wizards/fxq_wizard_restore_other_options_page.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_icon.h"

namespace {

// The fixed part of a category: one title for both tree and header, a small picture for the tree,
// a large one for the header, and the help topic.
struct Category {
    const char16_t* title;
    const char16_t* smallPicture;
    const char16_t* largePicture;
    int32_t helpTopic;
};

constexpr Category kProtection = {u"Archive protection", u"icon_property_password_16.png",
                                  u"icon_property_password_32.png", 100020};
constexpr Category kCompression = {u"Compression level", u"icon_property_compress_16.png",
                                   u"icon_property_compress_32.png", 100015};
constexpr Category kSplitting = {u"Archive splitting", u"icon_property_split_16.png",
                                 u"icon_property_split_32.png", 100014};
constexpr Category kBackupAdditional = {u"Additional settings", u"icon_property_additional_16.png",
                                        u"icon_property_additional_32.png", 100019};
constexpr Category kDrivers = {u"Specifying Mass Storage Drivers",
                               u"icon_hardshift_storage_location_16.png",
                               u"icon_hardshift_storage_location_32.png", 100208};
constexpr Category kRestoreAdditional = {u"Additional settings", u"icon_property_additional_16.png",
                                         u"icon_property_additional_32.png", 100192};

// Null without an application, or when the named resource is not an icon.
FXIcon* Picture(FXApp* app, const char16_t* name) {
    return app ? dynamic_cast<FXIcon*>(app->getIcon(FXString(name), 528)) : nullptr;
}

// Fills the record for the category, runs its page routine and makes the
// item, which keeps its own copy of the description.
template <class Routine>
FXQWizardPropertyItem* Build(FXQPropertyPageDesc& desc, const Category& c, Routine page) {
    desc.treeIcon = Picture(desc.application, c.smallPicture);
    desc.headerIcon = Picture(desc.application, c.largePicture);
    desc.treeCaption = FXString(c.title);
    desc.headerCaption = FXString(c.title);
    // The record is reused from one category to the next, so the page part is reset before
    // anything is filled in. Without this, the page class and user data of the previous category
    // would carry over into a category whose routine is empty.
    desc.page = FXQWizardPageDesc();
    desc.page.subtitle = FXString();
    desc.page.helpTopic = c.helpTopic;
    desc.page.hasHandler = 1;
    // Runs after the common fields are set, so a routine can override them, and before the item is
    // made, because the item copies the record as it stands at that moment.
    page(desc.page);
    return new FXQWizardPropertyItem(desc.owner, desc);
}

}  // namespace

FXQPropertyPageDesc::FXQPropertyPageDesc(FXObject* owner, uint32_t operationFlags)
    : application(FXApp::instance()), owner(owner), operationFlags(operationFlags) {}

namespace FXQOptionCategory {

FXQWizardPropertyItem* ArchiveProtection(FXQPropertyPageDesc& desc, FXQPasswordRecord* password) {
    return Build(desc, kProtection, [password](FXQWizardPageDesc& page) {
        page.kind = WIZKIND_CLASS;
        page.pageClass = FXQPasswordPage::metaClassCell;
        page.userData = Processor::RefPtr<Processor::RefObject>(
            new FXQPasswordPage::UserData(password, kPasswordKind));
    });
}

FXQWizardPropertyItem* CompressionLevel(FXQPropertyPageDesc& desc, const FXQPageRoutine& page) {
    // Capturing the routine by reference is enough, since Build calls the lambda before it returns
    // and does not store it. An empty routine is skipped, as calling an empty std::function would
    // throw.
    return Build(desc, kCompression, [&page](FXQWizardPageDesc& d) {
        if (page) page(d);
    });
}

FXQWizardPropertyItem* ArchiveSplitting(FXQPropertyPageDesc& desc, int64_t* splitSize) {
    return Build(desc, kSplitting,
                 [splitSize](FXQWizardPageDesc& d) { FXQBackupSplitPage::describe(d, splitSize); });
}

FXQWizardPropertyItem* BackupAdditional(FXQPropertyPageDesc& desc,
                                        FXQBackupOtherSettings* settings) {
    return Build(desc, kBackupAdditional, [settings](FXQWizardPageDesc& d) {
        FXQWizardOtherOptionsPage::describe(d, settings);
    });
}

FXQWizardPropertyItem* MassStorageDrivers(FXQPropertyPageDesc& desc, const FXQPageRoutine& page) {
    return Build(desc, kDrivers, [&page](FXQWizardPageDesc& d) {
        if (page) page(d);
    });
}

FXQWizardPropertyItem* RestoreAdditional(FXQPropertyPageDesc& desc,
                                         FXQRestoreOtherSettings* settings) {
    return Build(desc, kRestoreAdditional, [settings](FXQWizardPageDesc& d) {
        FXQWizardRestoreOtherOptionsPage::describe(d, settings);
    });
}

std::vector<FXQWizardPropertyItem*> BackupItems(FXObject* owner, const BackupValues& v) {
    // The caller receives raw pointers to items made with new, each with the owner as its first
    // argument.
    std::vector<FXQWizardPropertyItem*> items;
    if (!owner) return items;
    FXQPropertyPageDesc desc(owner, FXQPropertyPageDesc::kBackup);
    items.push_back(ArchiveProtection(desc, v.password));
    items.push_back(CompressionLevel(desc, v.compression));
    items.push_back(ArchiveSplitting(desc, v.splitSize));
    // With wizardFlags 0x20000 the list ends after three items: protection, compression,
    // splitting. Without that bit a fourth, the additional settings, follows.
    if (!(v.wizardFlags & kNoAdditionalSettings))
        items.push_back(BackupAdditional(desc, v.settings));
    return items;
}

std::vector<FXQWizardPropertyItem*> RestoreItems(FXObject* owner, const RestoreValues& v,
                                                 FXQWizardPropertyItem** driverItem) {
    std::vector<FXQWizardPropertyItem*> items;
    // Cleared before the owner check, so a caller that gets an empty list also gets null here and
    // not a stale pointer.
    if (driverItem) *driverItem = nullptr;
    if (!owner) return items;
    FXQPropertyPageDesc desc(owner, 2);
    FXQWizardPropertyItem* drivers = MassStorageDrivers(desc, v.drivers);
    // Decides who ends up with the driver item. With driverItem given, the wizard gets it whether
    // or not it is listed. Without driverItem and with hardshift off, nobody would hold it, so it
    // is deleted. Without driverItem and with hardshift on, the list alone carries it, one line
    // further down.
    if (driverItem)
        *driverItem = drivers;
    else if (!v.hardshift)
        delete drivers;
    // When hardshift is on and driverItem is given, the same item is reachable both from the list
    // and from driverItem, so it must be deleted just once.
    if (v.hardshift) items.push_back(drivers);
    items.push_back(RestoreAdditional(desc, v.settings));
    return items;
}

}  // namespace FXQOptionCategory
