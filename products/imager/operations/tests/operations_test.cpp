// The operation objects the wizards fill: asked by their identifiers
// through any part, the backup's gate that keeps media questions from the
// user while an archive is opened in the background, the restore that
// answers a failed archive read itself, and the wizard's browsers rebuilt
// under the GUI lock. Questions go to a scripted question handler.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "file/posix_dir.h"
#include "processor/errors_runtime.h"
#include "processor/interface_ids.h"
#include "products/imager/operations/fxq_imager_backup.h"
#include "products/imager/operations/fxq_imager_restore.h"
#include "testkit/temp_dir.h"

namespace {

using Processor::AutoRef;
using Processor::DaTextRecord;
using Processor::String;
namespace Err = Processor::Err;

class ScriptedQuestions : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    uint32_t Show(const DaTextRecord& m) override {
        shown.push_back(m);
        return answer;
    }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
    uint32_t answer = 0x200;
    std::vector<DaTextRecord> shown;
};

Common::Error Missing() {
    return Common::MakeErrorRecord(COMMON_HERE, Err::NotFound);
}

TEST(ImagerOperations, TheBackupIsFoundByItsIdentifierThroughAnyPart) {
    auto* b = new FXQImagerBackup(nullptr, nullptr);
    AutoRef<DaProcessor::Operation> op(static_cast<DaProcessor::Operation*>(b));
    AutoRef<FXQImagerBackup> found = op.Query<FXQImagerBackup>();
    EXPECT_EQ(found.Get(), b);
    AutoRef<DaProcessor::DaNativeBatch> batch = op.Query<DaProcessor::DaNativeBatch>();
    ASSERT_TRUE(batch);
    EXPECT_EQ(AutoRef<Processor::Interface>(batch).Query<FXQImagerBackup>().Get(), b);
    auto* plain = new Tessarin::Backup;
    AutoRef<DaProcessor::Operation> other(static_cast<DaProcessor::Operation*>(plain));
    EXPECT_FALSE(other->QueryInterface(Processor::IID::FXQImagerBackup));
}

TEST(ImagerOperations, TheRestoreIsFoundAsARestoreAndNothingElse) {
    auto* r = new FXQImagerRestore(nullptr, nullptr);
    AutoRef<DaProcessor::Operation> op(static_cast<DaProcessor::Operation*>(r));
    AutoRef<Tessarin::Restore> found = op.Query<Tessarin::Restore>();
    EXPECT_EQ(found.Get(), static_cast<Tessarin::Restore*>(r));
    EXPECT_FALSE(op->QueryInterface(Processor::IID::FXQImagerBackup));
}

TEST(ImagerOperations, SuppressedQuestionsLeaveTheReadersErrorAndOpenOnesAsk) {
    TestSupport::TempDir dir;
    auto* b = new FXQImagerBackup(nullptr, nullptr);
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(b));
    posix_dir folder(dir.Path());
    ASSERT_TRUE(b->OpenArchiveFile(String(u"base.tib"), &folder));
    AutoRef<ScriptedQuestions> q(new ScriptedQuestions);
    b->SetQuestionHandler(AutoRef<Processor::Messenger>(q.Get()));
    b->SetAppendMode(1);

    // The wizard opening the archive to append, quietly: the reader's own
    // error, no question.
    b->suppressQuestions = true;
    EXPECT_EQ(b->OnReadError(0, Missing()).Code(), Err::NotFound);
    EXPECT_EQ(b->OnWriteError(0, Common::MakeErrorRecord(COMMON_HERE, Err::NotReady)).Code(),
              Err::NotReady);
    EXPECT_TRUE(q->shown.empty());
    // The same event asked: the last volume, Retry goes on.
    b->suppressQuestions = false;
    EXPECT_FALSE(b->OnReadError(0, Missing()).Failed());
    ASSERT_EQ(q->shown.size(), 1u);
    EXPECT_NE(q->shown[0].text.ToUtf8().find("last volume"), std::string::npos);
}

TEST(ImagerOperations, TheGuiRestoreAnswersAFailedArchiveReadUnchanged) {
    TestSupport::TempDir dir;
    auto* r = new FXQImagerRestore(nullptr, nullptr);
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(r));
    backupmedia::DeviceRecord tape;
    tape.kind = backupmedia::kDeviceTape;
    ASSERT_TRUE(r->OpenDevice(tape, String(u"weekly")));
    AutoRef<ScriptedQuestions> q(new ScriptedQuestions);
    r->SetQuestionHandler(AutoRef<Processor::Messenger>(q.Get()));
    const Common::Error e = Missing();
    const Common::Error answer = r->OnRestoreError(e);
    EXPECT_EQ(answer.Code(), Err::NotFound);
    EXPECT_TRUE(q->shown.empty()) << "the GUI restore never asks for the last volume";
    // A plain restore on the same medium asks.
    auto* plain = new Tessarin::Restore;
    AutoRef<DaProcessor::Operation> other(static_cast<DaProcessor::Operation*>(plain));
    ASSERT_TRUE(plain->OpenDevice(tape, String(u"weekly")));
    plain->SetQuestionHandler(AutoRef<Processor::Messenger>(q.Get()));
    EXPECT_FALSE(plain->OnRestoreError(e).Failed());
    EXPECT_EQ(q->shown.size(), 1u);
}

TEST(ImagerOperations, RefreshWizardWithoutAWizardRebuildsNothing) {
    int calls = 0;
    auto* none = new FXQImagerBackup(nullptr, nullptr, [&] { return ++calls; });
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(none));
    EXPECT_FALSE(none->RefreshWizard()) << "no application to lock";
    EXPECT_EQ(calls, 0);
}

}  // namespace
