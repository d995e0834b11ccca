/*
 * Turns a list of XML script files into operations and runs them as one batch, with progress and
 * errors on the console. RunArchiveScript first reads each file with ReadScriptFile and lets Make
 * choose the operation by the root element's name, so a bad file or name ends the run before disks
 * are opened. It then opens the disks, has each script fill its operation from the XML, and runs
 * the batch while a second thread polls the interrupt flag. Trace output passes through PrintEvent
 * and PrintFault for as long as a ConsoleTrace exists.
 */
#include "products/image_tool/script_command.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_backup.h"
#include "processor/diskadm/da_context.h"
#include "processor/trace.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "products/imager/migrend/product_install_drivers.h"
#include "products/imager/run_setup/machine_drives.h"
#include "products/imager/run_setup/operations_installed.h"

namespace ImageTool {

namespace {

using Processor::AutoRef;
using Processor::String;

// Null until SetInterrupt is called; the watcher tests for that, so a run without a flag simply
// cannot be interrupted this way.
std::atomic<uint8_t>* g_interrupt = nullptr;

// A null text, or one holding nothing but tags, becomes empty in PlainText and prints no line.
// Errors go to stderr with module and code, the rest to stdout.
void PrintEvent(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    if (level < Processor::Trace::Level::Information) return;
    const std::string plain = PlainText(text ? String(text).ToUtf8() : std::string());
    if (plain.empty()) return;
    if (level >= Processor::Trace::Level::Error)
        std::fprintf(stderr, "image_tool: %s (%u/%u)\n", plain.c_str(), module, code);
    else
        std::printf("%s\n", plain.c_str());
    std::fflush(stdout);
}

void PrintFault(int32_t level, const Common::Error& e) {
    if (level < Processor::Trace::Level::Error || !e.Failed()) return;
    std::string text;
    e.Describe().toUTF8String(text);
    std::fprintf(stderr, "image_tool: %s (0x%x)\n", text.c_str(), e.Code());
}

// Trace events reach the console while it lives.
class ConsoleTrace {
public:
    // setLevel hands back the previous level, which the destructor restores after removing the
    // sink.
    ConsoleTrace() : level_(Processor::Trace::setLevel(Processor::Trace::Level::Information)) {
        Processor::Trace::addSink(&PrintEvent, nullptr, &PrintFault);
    }
    ~ConsoleTrace() {
        Processor::Trace::removeSink(&PrintEvent);
        Processor::Trace::setLevel(level_);
    }

private:
    int32_t level_;
};

bool ReadScriptFile(const std::string& path, Processor::XmlDocument& doc) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "image_tool: cannot read %s\n", path.c_str());
        return false;
    }
    std::string text;
    char buffer[65536];
    // The last block is usually short: read() then fails, but gcount() is still above zero, so the
    // tail is kept. A 70000-byte file gives 65536 bytes, then 4464, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        // Tested before the append, so the text never grows past the limit; a file of exactly
        // kMaxScriptBytes is still accepted.
        if (text.size() + uint64_t(in.gcount()) > kMaxScriptBytes) {
            std::fprintf(stderr, "image_tool: %s is larger than a script can be\n", path.c_str());
            return false;
        }
        text.append(buffer, size_t(in.gcount()));
    }
    Processor::MemoryByteSource source(text);
    int32_t line = 0, column = 0;
    std::string problem;
    if (!Processor::ParseXmlStream(doc, source, line, column, &problem) || !doc.Root()) {
        std::fprintf(stderr, "image_tool: %s: line %d, column %d: %s\n", path.c_str(), line, column,
                     problem.empty() ? "not an XML document" : problem.c_str());
        return false;
    }
    return true;
}

// One operation and its script, made for the script's root element.
struct Prepared {
    // Declared before the script, which is built on a reference to the operation: members are
    // destroyed in reverse order, so the script goes first.
    AutoRef<Processor::Operation> operation;
    // Not an owner: it points into the object held by operation, and stays null for
    // install_drivers, so test it before use.
    DaProcessor::ArchiveOperationImpl* base = nullptr;
    std::unique_ptr<Processor::PairProcessor> script;
    const char* title = "";
};

// Returns false for an unknown name and leaves out as it was. The match is exact and
// case-sensitive.
bool Make(const std::string& root, Prepared& out) {
    if (root == "install_drivers") {
        Tessarin::ProductInstallDriversOp* op = nullptr;
        out.operation = Tessarin::CreateProductInstallDriversOp(&op);
        out.script = std::make_unique<Tessarin::InstDriversScript>(*op);
        out.title = "install_drivers";
    } else if (root == "backup") {
        auto* op = new Tessarin::Backup;
        out.operation = AutoRef<Processor::Operation>(
            AutoRef<DaProcessor::Operation>(static_cast<DaProcessor::Operation*>(op)));
        out.base = op;
        out.script = std::make_unique<DaProcessor::BackupScript>(*op);
        out.title = "backup";
    } else if (root == "restore") {
        auto* op = new Tessarin::Restore;
        out.operation = AutoRef<Processor::Operation>(
            AutoRef<DaProcessor::Operation>(static_cast<DaProcessor::Operation*>(op)));
        out.base = op;
        out.script = std::make_unique<DaProcessor::RestoreScript>(*op);
        out.title = "restore";
    } else if (root == "check") {
        auto* op = new Tessarin::CheckArchive;
        out.operation = AutoRef<Processor::Operation>(
            AutoRef<DaProcessor::Operation>(static_cast<DaProcessor::Operation*>(op)));
        out.base = op;
        // The constructor takes two references, and the one CheckArchive object serves as both.
        out.script = std::make_unique<DaProcessor::ArchiveOperaionScript>(*op, *op);
        out.title = "check";
    } else {
        return false;
    }
    return true;
}

}  // namespace

// For example, "a<endl/>b<i>c</i><endl/>" becomes "a", a line break and "bc": the other tags
// vanish and the trailing break is trimmed.
std::string PlainText(const std::string& markup) {
    std::string out;
    for (size_t i = 0; i < markup.size();) {
        if (markup[i] != '<') {
            out += markup[i++];
            continue;
        }
        const size_t end = markup.find('>', i);
        // A '<' that is never closed is no tag, so the rest of the text is kept as it stands.
        if (end == std::string::npos) {
            out.append(markup, i, std::string::npos);
            break;
        }
        const std::string tag = markup.substr(i + 1, end - i - 1);
        if (tag == "endl/" || tag == "endl /") out += '\n';
        i = end + 1;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Only the pointer is kept, so the flag must outlive any run that polls it. The pointer itself is
// not atomic: set it before a run starts, not during one.
void SetInterrupt(std::atomic<uint8_t>* flag) {
    g_interrupt = flag;
}

int RunArchiveScript(const ScriptRun& run) {
    // docs and prepared are sized up front and share an index with run.scripts, so entry i of each
    // belongs to the same file.
    std::vector<Processor::XmlDocument> docs(run.scripts.size());
    std::vector<Prepared> prepared(run.scripts.size());
    for (size_t i = 0; i < run.scripts.size(); ++i) {
        if (!ReadScriptFile(run.scripts[i], docs[i])) return 1;
        if (!Make(docs[i].Root()->name, prepared[i])) {
            std::fprintf(stderr,
                         "image_tool: <%s> is no script of the tool (backup, restore, check or "
                         "install_drivers)\n",
                         docs[i].Root()->name.c_str());
            return 2;
        }
    }
    ConsoleTrace trace;
    // A script's <device> names a recorder by its drive: the drives are
    // listed as the imaging program lists them.
    RunSetup::MachineDrives drives;
    RunSetup::OperationsInstalled installed;
    if (!RunSetup::OpenImageLayer(run.disks, false)) {
        std::fprintf(stderr, "image_tool: the disks could not be opened\n");
        return 1;
    }
    // All scripts are parsed before the batch is built, so a fault in the last one also keeps the
    // first from running.
    for (size_t i = 0; i < prepared.size(); ++i) {
        if (prepared[i].script->Parse(*docs[i].Root()) != Processor::ParseResult::Done) {
            std::fprintf(stderr, "image_tool: the %s script does not read; nothing was run\n",
                         prepared[i].title);
            return 1;
        }
        if (prepared[i].base) prepared[i].base->SetQuietMode(1);
    }

    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    for (Prepared& p : prepared) batch->AppendOperation(p.operation);
    // Ctrl-C reaches the batch from a watcher: the signal handler only
    // raises the flag.
    std::atomic<bool> done{false};
    // The thread uses batch and done by reference, so it must be joined before they go out of
    // scope. It calls Cancel at most once, then ends.
    std::thread watcher([&] {
        while (!done.load()) {
            if (g_interrupt && g_interrupt->load()) {
                batch->Cancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const uint32_t result = batch->Run();
    // Must come before join(), or an uninterrupted watcher would loop forever. The join may wait
    // for the rest of one 50 ms sleep.
    done.store(true);
    watcher.join();
    std::string titles;
    for (const Prepared& p : prepared)
        titles += (titles.empty() ? "" : ", ") + std::string(p.title);
    if (result == 0) {
        for (const Prepared& p : prepared) std::printf("%s: done\n", p.title);
        return 0;
    }
    std::fprintf(stderr, "image_tool: the batch (%s) %s\n", titles.c_str(),
                 result == Processor::BatchResult::Cancelled ? "was cancelled" : "failed");
    return 1;
}

}  // namespace ImageTool
