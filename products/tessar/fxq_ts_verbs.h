// The verb handlers of the tessar shell: page switches with their history,
// help topics, and the verbs whose windows are not here yet (they open
// nothing and answer 0). The shell window registers them all.
#pragma once

#include <cstdint>
#include <string>

#include "processor/batch/verb_processor.h"

class FXDialogBox;

class FXQTSShellWindow;

// The common run of a handler: the disk view is not refreshed while the
// action runs (also when it throws), and the status is reset after it.
class FXQTSVerbHandler : public Processor::VerbHandler {
public:
    explicit FXQTSVerbHandler(FXQTSShellWindow* shell) : shell_(shell) {}
    int32_t Execute(const std::string& verb_string) override;
    void Update(Processor::VerbControl& control) override;
    virtual int32_t open() = 0;

protected:
    FXQTSShellWindow* shell_;
};

class FXQTSPageSwitchHandler : public FXQTSVerbHandler {
public:
    // 0 to 3 the pages of the shell, 5 back, 6 forward.
    FXQTSPageSwitchHandler(FXQTSShellWindow* shell, int32_t kind)
        : FXQTSVerbHandler(shell), kind_(kind) {}
    void Update(Processor::VerbControl& control) override;
    int32_t open() override;

private:
    int32_t kind_;
};

class FXQTSHelpHandler : public FXQTSVerbHandler {
public:
    FXQTSHelpHandler(FXQTSShellWindow* shell, uint32_t topic)
        : FXQTSVerbHandler(shell), topic_(topic) {}
    void Update(Processor::VerbControl&) override {}
    int32_t open() override;

private:
    uint32_t topic_;
};

// A verb whose window has no slot filled yet: enabled, opens nothing.
class FXQTSEmptySlotHandler : public FXQTSVerbHandler {
public:
    using FXQTSVerbHandler::FXQTSVerbHandler;
    void Update(Processor::VerbControl& control) override { control.Enable(true); }
    int32_t open() override { return 0; }
};

// The item menu's "start": the wizard of the current item's verb. The
// shell's pages are mark-up texts, with no icon list and so no current
// item: there is never an item verb, the control stays disabled and the
// verb opens nothing (answers 0), as for an item verb without a wizard.
class FXQTSStartHandler : public FXQTSVerbHandler {
public:
    using FXQTSVerbHandler::FXQTSVerbHandler;
    void Update(Processor::VerbControl& control) override { control.Enable(false); }
    int32_t open() override { return 0; }
};

// A wizard verb: the wizard is made over the shell, executed modally and
// destroyed when it closes; the wait cursor shows while it is built.
// Answers whether it was finished.
class FXQTSWizardHandler : public FXQTSVerbHandler {
public:
    using Maker = FXDialogBox* (*)(FXQTSShellWindow* shell);
    FXQTSWizardHandler(FXQTSShellWindow* shell, Maker make)
        : FXQTSVerbHandler(shell), make_(make) {}
    void Update(Processor::VerbControl& control) override { control.Enable(true); }
    int32_t open() override;

private:
    Maker make_;
};

// The settings verb: the Options dialog over the shell, shown modally and
// deleted when it closes. Answers whether it was confirmed.
class FXQTSSettingsHandler : public FXQTSVerbHandler {
public:
    using FXQTSVerbHandler::FXQTSVerbHandler;
    void Update(Processor::VerbControl& control) override { control.Enable(true); }
    int32_t open() override;
};

// Registers every handler of the shell with its verb processor.
void RegisterTessarVerbs(FXQTSShellWindow* shell);
