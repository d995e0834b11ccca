// FlitbackApp: the application of tessar's second mode. It runs the
// Flitback job, shows one message box with the outcome, and answers the
// job's number as the process result. Each failure that the installer
// reports is shown first in an error box of its own (its text, the number
// 0x160000 + its code, a Quit button), and logged.
//
// The program's arguments "/index:", "/file:" and "/volumes:" (each at the
// start of its argument) set the request; the kernel command line, applied
// after init, overrides them (setRequest).
//
// A request whose index or volume list holds a number past 32 bits names
// no archive or volume the person meant: it is refused before anything is
// looked for or written (the job's number then is kBadRequest). An empty
// list restores every partition of the disk, so a list that does not read
// is never taken for one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "products/imager/dagui/fxq_da_app.h"

class FlitbackApp : public FXQDaApp {
    FXDECLARE(FlitbackApp)
public:
    FlitbackApp();
    ~FlitbackApp() override;

    void init(int& argc, char** argv) override;
    int32_t run() override;

    // The kernel command line's request; a volume text, when given,
    // replaces the volumes (a text that does not read refuses the request).
    void setRequest(int32_t index, const std::string& file,
                    const std::optional<std::string>& volumes);
    // Over disk images the layer's emulated computer stands for the machine.
    void useEmulatedComputer(uintptr_t handle) { emulated_ = handle; }
    uintptr_t openComputer(const char16_t* name) override;
    // Told each percentage after the progress window was given it, on the
    // job's thread (the GUI's): the stand-in holds the run there for a
    // picture of the window.
    void setProgressObserver(std::function<void(uint32_t)> observer) {
        observer_ = std::move(observer);
    }

    int32_t index() const { return index_; }
    // The request cannot be followed (a number past 32 bits).
    bool requestRefused() const { return indexRefused_ || volumesRefused_; }
    const std::string& file() const { return file_; }
    const std::vector<int32_t>& volumes() const { return volumes_; }

private:
    static int32_t Job(void* self);

    int32_t index_ = 0;
    std::string file_;
    std::vector<int32_t> volumes_;
    bool indexRefused_ = false;
    bool volumesRefused_ = false;
    uintptr_t emulated_ = 0;
    std::function<void(uint32_t)> observer_;
};
