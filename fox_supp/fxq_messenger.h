// FXQMessenger: the GUI's message sink. Operations on any thread hand it a
// message; it shows the message as a modal message box on the GUI thread
// (a worker's question waits there for the answer; the GUI thread must be
// serving events, as it is while an operation runs) and answers the
// button as exactly one
// answer bit, 0 when the box was closed from outside. Any thread may ask it
// to close the box of a key, or all boxes; those requests travel as chores
// to its core, a toolkit object, and take effect when the event loop (the
// open box's own loop included) next serves chores.
//
// The message's text is plain text, and so are its details unless the
// record marks them as its own mark-up (detailsMarkup: a catalogue text
// whose outside parts are already protected runs). Plain text is shown
// through FXQMessageBox::formatMessage, which protects it, so a file name or
// a label never becomes live mark-up.
#pragma once

#include <cstdint>
#include <map>

#include "processor/messenger.h"
#include "toolkit/fx_id.h"

class FXApp;
class FXQMessageBox;
class FXWindow;

class FXQMessenger : public Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    class Core : public FXId {
        FXDECLARE(Core)
    public:
        enum : uint32_t { CloseOne = 0, CloseAll = 1 };
        Core(FXApp* app, FXQMessenger* messenger) : FXId(app), messenger_(messenger) {}
        int32_t onClose(FXObject*, FXSelector, void*);
        int32_t onCloseAll(FXObject*, FXSelector, void*);

    protected:
        Core() : FXId(nullptr) {}

    private:
        FXQMessenger* messenger_ = nullptr;
    };

    // Over the application (no owner: the active window owns the boxes),
    // or over an owner window.
    explicit FXQMessenger(FXApp* app);
    explicit FXQMessenger(FXWindow* owner);
    ~FXQMessenger() override;
    FXQMessenger(const FXQMessenger&) = delete;
    FXQMessenger& operator=(const FXQMessenger&) = delete;

    uint32_t Show(const Processor::DaTextRecord& message) override;
    void Dismiss(uint32_t key) override;
    void DismissAll() override;

    // Cuts the messenger from its application (the application goes): its
    // queued close requests are dropped and later messages answer 0.
    void unbind();

    // The box style and button word of a message's flags, and the answer
    // of a box result (its button bit; the check-box mark is ignored).
    static uint32_t styleOf(uint32_t flags);
    static uint32_t buttonsOf(uint32_t flags);
    static uint32_t answerOf(uint32_t result);

    // The boxes now open, by key (read under the GUI lock).
    size_t openCount() const { return open_.size(); }

private:
    Core* core_ = nullptr;
    FXWindow* owner_ = nullptr;
    std::map<int32_t, FXQMessageBox*> open_;
};

// Fills the application's messenger slot with FXQMessenger.
void FXQInstallMessenger();
