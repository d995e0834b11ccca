// The GUI's answer to the install-drivers run's questions: a file a chosen
// driver needs is missing, or a device has no driver. Each question shows
// the driver file dialog on the GUI thread (the questions come from the
// thread that runs the commit, which waits for the answer; the GUI thread
// must be serving events) and gives the chosen folder, or none to skip.
//
// The callback remembers the place given at the last question of each kind:
// a question about another file (or device) is answered with that place at
// once, without a dialog; a second question about the same file (or device)
// means the place did not serve, and the dialog comes again. "Skip All
// Drivers" answers every later question of that kind with none, for the
// callback's life; the other kind still asks.
//
// The restore wizard makes one per wizard and hands it to the install-
// drivers operation (SetDriverCallback); that is the whole entry point.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "file/dir.h"
#include "migrend/impl/driver_interfaces.h"

class FXQorvaneApp;

class EnumDriverCallback : public Migrend::DriverCallback {
    PROCESSOR_IMPLEMENTS(Migrend::DriverCallback)
public:
    explicit EnumDriverCallback(FXQorvaneApp* app);
    ~EnumDriverCallback() override;

    std::unique_ptr<i_dir> LocateFile(const std::u16string& system_name, Migrend::Driver* driver,
                                      const std::u16string& source_text,
                                      const std::u16string& file_name) override;
    std::unique_ptr<i_dir> LocateDriver(const std::u16string& system_name,
                                        const std::u16string& device) override;

    // How many dialogs the callback has shown (for a status line and tests).
    uint32_t questionsAsked() const { return asked_; }

private:
    // One kind of question: its last answer, the place given then and the
    // key (file name or device text) it was given for.
    struct Memory {
        uint32_t answer = 0;
        std::unique_ptr<i_dir> place;
        std::u16string key;
        bool haveKey = false;
    };
    struct Question;
    std::unique_ptr<i_dir> locate(Memory& memory, Question& question);
    static int32_t Ask(void* question);

    FXQorvaneApp* app_;
    Memory file_;
    Memory device_;
    uint32_t asked_ = 0;
};
