// The GUI's messenger: messages of any thread as modal message boxes run on
// the calling thread under the GUI lock, close requests as chores.
#include "fox_supp/fxq_messenger.h"

#include <memory>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_joins.h"
#include "fox_supp/fxq_message_box.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_window.h"

namespace {

// Answer bits and the box buttons they ask for, in one table both ways.
struct ButtonRow {
    uint32_t answer, button;
};
constexpr ButtonRow kButtons[] = {
    {0x20, FXQBoxButton::Ok},         {0x20000, FXQBoxButton::Cancel},
    {0x40, FXQBoxButton::Yes},        {0x80, FXQBoxButton::No},
    {0x10000, FXQBoxButton::Quit},    {0x100, FXQBoxButton::Reboot},
    {0x200, FXQBoxButton::Retry},     {0x400, FXQBoxButton::Ignore},
    {0x800, FXQBoxButton::IgnoreAll}, {0x1000, FXQBoxButton::Free1},
    {0x2000, FXQBoxButton::Free2},    {0x4000, FXQBoxButton::Free3},
    {0x8000, FXQBoxButton::Free4},
};

FXString ToFX(const Processor::String& s) {
    return FXString(static_cast<const icu::UnicodeString&>(s));
}

const FXMapEntry kCoreMap[] = {
    FXMAPFUNC(MsgChore, FXQMessenger::Core::CloseOne, FXQMessenger::Core, onClose),
    FXMAPFUNC(MsgChore, FXQMessenger::Core::CloseAll, FXQMessenger::Core, onCloseAll),
};

// The call run under the GUI lock on the asking thread.
struct ShowCall {
    FXQMessenger* messenger;
    FXQMessageBoxParams* params;
    int32_t key;
    std::map<int32_t, FXQMessageBox*>* open;
};

Processor::AutoRef<Processor::Messenger> MakeMessenger(FXQorvaneApp* app) {
    return Processor::AutoRef<Processor::Messenger>(new FXQMessenger(app));
}

void UnbindMessenger(Processor::Messenger* messenger) {
    if (auto* m = dynamic_cast<FXQMessenger*>(messenger)) m->unbind();
}

}  // namespace

// The meta-class carries the nested name; the core is never made by name.
FXMetaClass* FXQMessenger::Core::metaClassCell = nullptr;
FXObject* FXQMessenger::Core::manufacture() {
    return nullptr;
}
namespace {
const int kCoreRegistered = [] {
    static const char kName[] = "FXQMessenger::Core";
    FXMetaClass::registerClass(&FXQMessenger::Core::metaClassCell, kName, sizeof kName,
                               &FXQMessenger::Core::manufacture, &FXId::metaClassCell, kCoreMap,
                               sizeof(kCoreMap) / sizeof(kCoreMap[0]));
    std::atexit([] { FXMetaClass::unregisterClass(&FXQMessenger::Core::metaClassCell); });
    return 1;
}();
}  // namespace

int32_t FXQMessenger::Core::onClose(FXObject*, FXSelector, void* data) {
    if (!messenger_) return 1;
    const auto key = int32_t(uint32_t(reinterpret_cast<uintptr_t>(data)));
    auto it = messenger_->open_.find(key);
    if (it != messenger_->open_.end() && it->second && getApp()) getApp()->stopModal(it->second, 0);
    return 1;
}

int32_t FXQMessenger::Core::onCloseAll(FXObject*, FXSelector, void*) {
    if (!messenger_) return 1;
    for (auto& [key, box] : messenger_->open_)
        if (box && getApp()) getApp()->stopModal(box, 0);
    return 1;
}

FXQMessenger::FXQMessenger(FXApp* app) : core_(new Core(app, this)) {}

FXQMessenger::FXQMessenger(FXWindow* owner)
    : core_(new Core(owner ? owner->getApp() : nullptr, this)), owner_(owner) {}

FXQMessenger::~FXQMessenger() {
    unbind();
    open_.clear();
}

void FXQMessenger::unbind() {
    if (!core_) return;
    // Close requests still queued would otherwise reach a freed core.
    if (auto* app = dynamic_cast<FXQorvaneApp*>(core_->getApp())) app->removeChoresFor(core_, 0);
    delete core_;
    core_ = nullptr;
}

uint32_t FXQMessenger::styleOf(uint32_t flags) {
    uint32_t kind = flags & Processor::MessageFlags::KindMask;
    if (kind > 4) kind = 0;
    return kind | (flags & Processor::MessageFlags::ExtraType ? FXQBoxStyle::CheckBox : 0);
}

uint32_t FXQMessenger::buttonsOf(uint32_t flags) {
    uint32_t buttons = 0;
    for (const ButtonRow& row : kButtons)
        if (flags & row.answer) buttons |= row.button;
    const uint32_t def =
        (flags & Processor::MessageFlags::DefaultMask) >> Processor::MessageFlags::DefaultShift;
    return buttons + (def << FXQBoxButton::DefaultShift);
}

uint32_t FXQMessenger::answerOf(uint32_t result) {
    // A ticked check box adds its mark to the button; the answer is the
    // button's bit alone, as callers compare it with ==.
    const uint32_t button = result & ~FXQBoxButton::Checked;
    for (const ButtonRow& row : kButtons)
        if (button == row.button) return row.answer;
    return 0;
}

uint32_t FXQMessenger::Show(const Processor::DaTextRecord& message) {
    if (message.flags & Processor::MessageFlags::Log) Log(message);
    auto* app = core_ ? dynamic_cast<FXQorvaneApp*>(core_->getApp()) : nullptr;
    if (!app) return 0;
    FXQMessageBoxParams params;
    params.owner = owner_;
    params.style = styleOf(message.flags);
    // The headline is always protected; details keep their tags only when
    // the record says they are its own mark-up with outside text protected.
    const uint32_t kind = params.style & FXQBoxStyle::KindMask;
    params.text = message.detailsMarkup
                      ? FXQMessageBox::formatMessageMarkup(
                            kind, 0, message.code, ToFX(message.text), ToFX(message.details))
                      : FXQMessageBox::formatMessage(kind, 0, message.code, ToFX(message.text),
                                                     ToFX(message.details));
    params.title = ToFX(message.title);
    params.buttons = buttonsOf(message.flags);
    params.captions = ToFX(message.further);
    ShowCall call{this, &params, int32_t(message.key), &open_};
    // The box runs on the GUI thread; a worker that asks waits for the
    // answer there (a modal loop off the GUI thread is refused).
    const int32_t result = app->serialize(
        [](void* p) -> int32_t {
            auto* c = static_cast<ShowCall*>(p);
            FXQMessageBoxParams& params = *c->params;
            if (!params.owner)
                if (FXApp* a = FXApp::instance()) params.owner = a->getActiveWindow(true);
            std::unique_ptr<FXQMessageBox> box(FXQMessageBox::make(params));
            (*c->open)[c->key] = box.get();
            int32_t r = 0;
            try {
                r = box->execute(PLACEMENT_OWNER);
            } catch (...) {
                c->open->erase(c->key);
                throw;
            }
            box.reset();
            c->open->erase(c->key);
            return r;
        },
        &call);
    return answerOf(uint32_t(result));
}

void FXQMessenger::Dismiss(uint32_t key) {
    auto* app = core_ ? dynamic_cast<FXQorvaneApp*>(core_->getApp()) : nullptr;
    if (app) app->postChore(core_, Core::CloseOne, nullptr, uintptr_t(key), false);
}

void FXQMessenger::DismissAll() {
    auto* app = core_ ? dynamic_cast<FXQorvaneApp*>(core_->getApp()) : nullptr;
    if (app) app->postChore(core_, Core::CloseAll, nullptr, 0, false);
}

void FXQInstallMessenger() {
    FXQJoins().makeMessenger = &MakeMessenger;
    FXQJoins().unbindMessenger = &UnbindMessenger;
}
