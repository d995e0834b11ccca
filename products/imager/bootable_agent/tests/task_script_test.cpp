// The agent's task scripts: stages and their operations in document order,
// the version-1 bare backup, the priority, stage descriptions, operations
// that cannot be made, and the batch written back in the same form.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "processor/backup/backup_operation.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_operation.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "products/imager/bootable_agent/task_script.h"
#include "products/imager/bootable_agent/tests/trace_catcher.h"
#include "recovery/activation/activate_operation.h"
#include "testkit/temp_dir.h"

namespace {

using Processor::AutoRef;
using Processor::String;
using Tessarin::ScriptImpl;

std::unique_ptr<Processor::XmlElement> Tree(const std::string& text) {
    Processor::XmlDocument doc;
    Processor::MemoryByteSource source(text);
    int32_t line = 0, column = 0;
    EXPECT_TRUE(Processor::ParseXmlStream(doc, source, line, column)) << text;
    return doc.Root() ? doc.Root()->Clone() : std::make_unique<Processor::XmlElement>("none");
}

// An archive of ours in the folder, for the operations that open one to read.
struct Archives {
    TestSupport::TempDir dir;
    std::string file = dir.File("a.tib");
    Archives() {
        Tessarin::Backup made;
        EXPECT_TRUE(made.OpenArchiveFile(String::FromUtf8(file)));
    }
    std::string Archive() const { return "<archive><file>" + file + "</file></archive>"; }
};

ScriptImpl Script() {
    return ScriptImpl(
        Processor::MakeRef<Tessarin::BatchInitializer>(AutoRef<Processor::Interface>()));
}

// The names of the elements a written task holds, stages opened with "[".
std::string Shape(const Processor::XmlElement& e) {
    std::string out;
    for (const auto& c : e.children) {
        if (c->name == "stage") {
            out += "[";
            for (const auto& s : c->children) {
                if (s->name == "description")
                    out += "description=" + String(s->texts.at(0).c_str()).ToUtf8() + " ";
                else
                    out += s->name + " ";
            }
            out += "] ";
        } else {
            out += c->name + " ";
        }
    }
    return out;
}

size_t Stages(ScriptImpl& script) {
    return script.GetBatch()->GetStageCount();
}

TEST(AgentTaskScript, StagesKeepTheirOperationsInOrderAndWriteBackTheSame) {
    Archives a;
    const std::string task =
        "<batch><uuid>T-1</uuid><display>Nightly</display><description>all of it</description>"
        "<stage><description>first</description>"
        "<backup>" +
        a.Archive() + "<files><include>" + a.dir.Path() +
        "</include></files></backup>"
        "<check>" +
        a.Archive() +
        "</check></stage>"
        "<stage><restore>" +
        a.Archive() +
        "<files><include>/etc</include></files>"
        "<destination>/mnt/out</destination></restore>"
        "<other><check>" +
        a.Archive() + "</check></other></stage></batch>";
    ScriptImpl script = Script();
    ASSERT_EQ(script.Read(*Tree(task)), Processor::ParseResult::Done);
    EXPECT_EQ(Stages(script), 2u);
    String text;
    ASSERT_TRUE(script.GetDisplay(text));
    EXPECT_EQ(text.ToUtf8(), "Nightly");
    // The stage's description is the last description read.
    ASSERT_TRUE(script.GetDescription(text));
    EXPECT_EQ(text.ToUtf8(), "first");

    Processor::XmlElement root("batch");
    ASSERT_TRUE(script.WriteTask(root));
    // A check nested in an unknown element belongs to its stage.
    EXPECT_EQ(Shape(root),
              "version uuid display description [description=first backup check ] "
              "[restore check ] ");
    const Processor::XmlElement* version = root.FindChild("version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(String(version->texts.at(0).c_str()).ToUtf8(), "2.0");

    // What was written reads again into the same shape.
    ScriptImpl again = Script();
    ASSERT_EQ(again.Read(root), Processor::ParseResult::Done);
    Processor::XmlElement twice("batch");
    ASSERT_TRUE(again.WriteTask(twice));
    EXPECT_EQ(Shape(twice), Shape(root));
}

// Operations put into the batch by a program (not read from a task) are
// written by their kind, and the written task reads back into the same
// shape; a command of a kind no element names fails the writing.
TEST(AgentTaskScript, OperationsAddedToTheBatchAreWrittenByTheirKind) {
    Archives a;
    ScriptImpl script = Script();
    AutoRef<Processor::BatchStage> first = Processor::CreateBatchStage({});
    first->SetName(String(u"made"));
    auto* backup = new Tessarin::Backup;
    ASSERT_TRUE(backup->OpenArchiveFile(String::FromUtf8(a.dir.File("b.tib"))));
    auto files = std::make_shared<Tessarin::FileSelection>();
    files->include.push_back(String::FromUtf8(a.dir.Path()));
    backup->SetFileSelection(files);
    first->AppendOperation(
        AutoRef<Processor::Operation>(static_cast<DaProcessor::Operation*>(backup)));
    auto* check = new Tessarin::CheckArchive;
    ASSERT_TRUE(check->OpenArchiveFile(String::FromUtf8(a.file)));
    first->AppendOperation(
        AutoRef<Processor::Operation>(static_cast<DaProcessor::Operation*>(check)));
    script.GetBatch()->AppendCommand(AutoRef<Processor::BatchCommand>(first));
    AutoRef<Processor::BatchStage> second = Processor::CreateBatchStage({});
    auto* restore = new Tessarin::Restore;
    ASSERT_TRUE(restore->OpenArchiveFile(String::FromUtf8(a.file)));
    restore->SetIncludes({String(u"/etc")});
    restore->SetDestination(String(u"/mnt/out"));
    second->AppendOperation(
        AutoRef<Processor::Operation>(static_cast<DaProcessor::Operation*>(restore)));
    auto* disk = new DaProcessor::OperationImpl;
    disk->SetText("[disks]\n");
    second->AppendOperation(
        AutoRef<Processor::Operation>(static_cast<DaProcessor::Operation*>(disk)));
    second->AppendOperation(AutoRef<Processor::Operation>(Recovery::CreateActivateQLZOperation()));
    script.GetBatch()->AppendCommand(AutoRef<Processor::BatchCommand>(second));

    Processor::XmlElement root("batch");
    ASSERT_TRUE(script.WriteTask(root));
    EXPECT_EQ(Shape(root),
              "version uuid [description=made backup check ] [restore da_batch activate_qlz ] ");
    // The backup's archive went into its element.
    const Processor::XmlElement* stage = root.FindChild("stage");
    ASSERT_NE(stage, nullptr);
    const Processor::XmlElement* written = stage->FindChild("backup");
    ASSERT_NE(written, nullptr);
    ASSERT_NE(written->FindChild("archive"), nullptr);
    ASSERT_NE(written->FindChild("files"), nullptr);

    ScriptImpl again = Script();
    ASSERT_EQ(again.Read(root), Processor::ParseResult::Done);
    Processor::XmlElement twice("batch");
    ASSERT_TRUE(again.WriteTask(twice));
    // The stage's description read back is the task's description too.
    const auto stages = [](const std::string& shape) { return shape.substr(shape.find('[')); };
    EXPECT_EQ(stages(Shape(twice)), stages(Shape(root)));

    // An operation of no known kind.
    struct Other final : Processor::Operation {
        PROCESSOR_IMPLEMENTS(Processor::Operation)
        bool Prepare(const AutoRef<Processor::Progress>&) override { return true; }
        uint32_t Perform(const AutoRef<Processor::Progress>&) override { return 0; }
        void Complete() override {}
        void Cancel() override {}
    };
    ScriptImpl unknown = Script();
    AutoRef<Processor::BatchStage> stage3 = Processor::CreateBatchStage({});
    stage3->AppendOperation(AutoRef<Processor::Operation>(new Other));
    unknown.GetBatch()->AppendCommand(AutoRef<Processor::BatchCommand>(stage3));
    Processor::XmlElement none("batch");
    EXPECT_FALSE(unknown.WriteTask(none));
}

TEST(AgentTaskScript, ABareBackupIsAStageOnlyInVersionOne) {
    Archives a;
    const std::string backup = "<backup>" + a.Archive() + "<files><include>" + a.dir.Path() +
                               "</include></files></backup>";
    struct Case {
        const char* version;
        size_t stages;
    } cases[] = {{"", 1}, {"<version>1.0</version>", 1}, {"<version>2.0</version>", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ScriptImpl script = Script();
        ASSERT_EQ(script.Read(*Tree("<batch>" + std::string(c.version) + backup + "</batch>")),
                  Processor::ParseResult::Done);
        EXPECT_EQ(Stages(script), c.stages);
    }
    ScriptImpl bad = Script();
    EXPECT_EQ(bad.Read(*Tree("<batch><version>2</version></batch>")),
              Processor::ParseResult::Reported)
        << "a version without a dot";
}

TEST(AgentTaskScript, ThePriorityWords) {
    struct Case {
        const char* text;
        int32_t priority;
    } cases[] = {{"high", 4}, {"normal", 3}, {"low", 1}, {"urgent", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptImpl script = Script();
        ASSERT_EQ(
            script.Read(*Tree("<batch><priority>" + std::string(c.text) + "</priority></batch>")),
            Processor::ParseResult::Done);
        EXPECT_EQ(script.GetBatch()->GetPriority(), c.priority);
    }
}

TEST(AgentTaskScript, AnOperationThatCannotBeMadeFailsTheReading) {
    Archives a;
    Tessarin::SetInstallDriversMaker({});
    AgentTest::TraceCatcher traces;
    ScriptImpl script = Script();
    EXPECT_EQ(script.Read(*Tree("<batch><stage><check>" + a.Archive() +
                                "</check></stage><stage><install_drivers/></stage>"
                                "<stage><check>" +
                                a.Archive() + "</check></stage></batch>")),
              Processor::ParseResult::Reported);
    bool named = false;
    for (const auto& e : traces.events)
        named = named || String(e.second.c_str())
                                 .ToUtf8()
                                 .find("Unable to perform driver installation operation.") !=
                             std::string::npos;
    EXPECT_TRUE(named);
    // What came before stays; nothing after the failure is read.
    EXPECT_EQ(Stages(script), 2u);

    // With a maker installed the element is read by its script.
    struct Op final : Processor::Operation {
        PROCESSOR_IMPLEMENTS(Processor::Operation)
        bool Prepare(const AutoRef<Processor::Progress>&) override { return true; }
        uint32_t Perform(const AutoRef<Processor::Progress>&) override { return 0; }
        void Complete() override {}
        void Cancel() override {}
    };
    struct Reader final : Processor::PairProcessor {
        int* seen;
        explicit Reader(int* s) : seen(s) {}
        int ProcessPair(const Processor::XmlElement& e, const std::string&,
                        const String&) override {
            if (e.name != "driver") return Processor::PairResult::NotMine;
            ++*seen;
            return Processor::PairResult::Used;
        }
    };
    int seen = 0;
    Tessarin::SetInstallDriversMaker([&seen] {
        return Tessarin::InstallDriversParts{AutoRef<Processor::Operation>(new Op),
                                             std::make_unique<Reader>(&seen)};
    });
    ScriptImpl with = Script();
    EXPECT_EQ(with.Read(*Tree("<batch><stage><install_drivers><driver>a</driver>"
                              "</install_drivers></stage></batch>")),
              Processor::ParseResult::Done);
    EXPECT_EQ(seen, 1);
    Tessarin::SetInstallDriversMaker({});
}

}  // namespace
