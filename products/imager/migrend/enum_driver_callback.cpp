#include "products/imager/migrend/enum_driver_callback.h"

#include "fox_supp/fxq_app.h"
#include "products/imager/migrend/fxq_ts_driver_file_dialog.h"

namespace {

FXString ToFX(const std::u16string& text) {
    return FXString::fromUtf16(text.data(), int32_t(text.size()));
}

// A new handle on the remembered place: the callback keeps its own.
std::unique_ptr<i_dir> Reopen(i_dir* place) {
    if (!place) return nullptr;
    std::unique_ptr<i_dir> handle(place->OpenDirectory(u"."));
    place->ResetError();
    return handle;
}

}  // namespace

struct EnumDriverCallback::Question {
    FXQorvaneApp* app = nullptr;
    bool deviceMode = false;
    std::u16string key;
    FXString source, wanted, description, identifier, system;
    std::unique_ptr<i_dir> chosen;
    uint32_t code = 0;
};

EnumDriverCallback::EnumDriverCallback(FXQorvaneApp* app) : app_(app) {}

EnumDriverCallback::~EnumDriverCallback() = default;

int32_t EnumDriverCallback::Ask(void* p) {
    auto* q = static_cast<Question*>(p);
    FXQTSDriverFileDialog dialog(q->app, q->source, q->wanted, &q->chosen, q->description,
                                 q->identifier, q->system, q->deviceMode, &q->code);
    // Closed any other way (the window's close box, the program going) the
    // question is answered as a skip of this one.
    q->code = FXQTSDriverFileDialog::AnswerSkip;
    dialog.execute(PLACEMENT_SCREEN);
    return 1;
}

std::unique_ptr<i_dir> EnumDriverCallback::locate(Memory& memory, Question& question) {
    if (memory.answer == FXQTSDriverFileDialog::AnswerSkipAll) return nullptr;
    if ((!memory.haveKey || question.key != memory.key) && memory.place) {
        memory.key = question.key;
        memory.haveKey = true;
        return Reopen(memory.place.get());
    }
    if (!app_) return nullptr;
    question.app = app_;
    asked_ += 1;
    // The dialog runs on the GUI thread; the installation's thread waits
    // for its answer (a modal loop of its own would leave the GUI thread
    // blocked and the dialog unanswered).
    app_->serialize(&EnumDriverCallback::Ask, &question);
    memory.answer = question.code;
    if (memory.answer != FXQTSDriverFileDialog::AnswerPlace || !question.chosen) {
        if (memory.answer == FXQTSDriverFileDialog::AnswerPlace)
            memory.answer = FXQTSDriverFileDialog::AnswerSkip;
        return nullptr;
    }
    memory.key = question.key;
    memory.haveKey = true;
    memory.place = Reopen(question.chosen.get());
    return std::move(question.chosen);
}

std::unique_ptr<i_dir> EnumDriverCallback::LocateFile(const std::u16string& system_name,
                                                      Migrend::Driver* driver,
                                                      const std::u16string& source_text,
                                                      const std::u16string& file_name) {
    Question q;
    q.key = file_name;
    q.source = ToFX(source_text);
    q.wanted = ToFX(file_name);
    if (driver) {
        q.description = ToFX(driver->GetDescription());
        q.identifier = ToFX(driver->GetIdentifier());
    }
    q.system = ToFX(system_name);
    return locate(file_, q);
}

std::unique_ptr<i_dir> EnumDriverCallback::LocateDriver(const std::u16string& system_name,
                                                        const std::u16string& device) {
    Question q;
    q.deviceMode = true;
    q.key = device;
    q.description = ToFX(device);
    q.system = ToFX(system_name);
    return locate(device_, q);
}
