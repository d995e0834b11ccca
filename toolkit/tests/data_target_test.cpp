// Data targets and documents through messages alone: values read from and
// written to the control by type, option ids and their values, an unbound
// target, and a modified document's title.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kit/app_kit.h"
#include "test_kit.h"
#include "toolkit/fx_data_target.h"
#include "toolkit/fx_window.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;

// A control that holds an integer, a real and a text and answers the
// shared value commands, recording the checks it is told.
struct Control {
    int32_t i = 0;
    double r = 0;
    FXString s;
    std::string checks;
    AppKit::Recorder object;
    Control() {
        object.action = [this](AppKit::Recorder&, uint32_t type, uint32_t id, void* data) {
            if (type != MsgCommand) return 0;
            switch (id) {
                case FXWindow::GetIntValue:
                    *static_cast<int32_t*>(data) = i;
                    break;
                case FXWindow::GetRealValue:
                    *static_cast<double*>(data) = r;
                    break;
                case FXWindow::GetStringValue:
                    *static_cast<FXString*>(data) = s;
                    break;
                case FXWindow::SetIntValue:
                    i = *static_cast<int32_t*>(data);
                    break;
                case FXWindow::SetRealValue:
                    r = *static_cast<double*>(data);
                    break;
                case FXWindow::SetStringValue:
                    s = *static_cast<FXString*>(data);
                    break;
                case FXWindow::Check:
                    checks += "C";
                    break;
                case FXWindow::Uncheck:
                    checks += "U";
                    break;
                default:
                    return 0;
            }
            return 1;
        };
    }
    int32_t send(FXObject* to, uint32_t type, uint32_t id) {
        return to->handleMessage(&object, FXSEL(type, id), nullptr);
    }
};

TEST(DataTargets, OptionIdsSelectValuesAroundTenThousandAndTwo) {
    int32_t v = 99;
    AppKit::Recorder told;
    FXDataTarget dt(&told, 7);
    dt.connect(v);
    Control c;
    const struct {
        uint32_t id;
        int32_t value;
    } cases[] = {{2, -10000}, {10002, 0}, {20002, 10000}, {10005, 3}};
    for (const auto& k : cases) {
        EXPECT_EQ(c.send(&dt, MsgCommand, k.id), 1);
        EXPECT_EQ(v, k.value) << k.id;
        ASSERT_FALSE(told.received.empty());
        EXPECT_EQ(told.received.back().id, 7u);
        EXPECT_EQ(told.received.back().data, &v);
    }
    // With 3 held, only the option for 3 shows checked.
    c.checks.clear();
    for (uint32_t id : {10004u, 10005u, 10006u}) c.send(&dt, MsgUpdate, id);
    EXPECT_EQ(c.checks, "UCU");
}

TEST(DataTargets, DoubleIsTruncatedForOptions) {
    double d = 2.9;
    FXDataTarget dt;
    dt.connect(d);
    Control c;
    for (uint32_t id : {10003u, 10004u, 10005u}) c.send(&dt, MsgUpdate, id);
    EXPECT_EQ(c.checks, "UCU");
    d = -2.9;
    c.checks.clear();
    c.send(&dt, MsgUpdate, 10000);
    EXPECT_EQ(c.checks, "C");
}

TEST(DataTargets, ValuesFlowByType) {
    Control c;
    // Narrow integers are cut to their width and widened with their sign.
    int8_t small = 0;
    uint16_t word = 0;
    FXDataTarget a, b;
    a.connect(small);
    b.connect(word);
    c.i = 300;
    c.send(&a, MsgCommand, FXDataTarget::Value);
    c.send(&b, MsgChanged, FXDataTarget::Value);
    EXPECT_EQ(small, int8_t(44));
    EXPECT_EQ(word, 300);
    small = -5;
    c.send(&a, MsgUpdate, FXDataTarget::Value);
    EXPECT_EQ(c.i, -5);
    word = 65535;
    c.send(&b, MsgUpdate, FXDataTarget::Value);
    EXPECT_EQ(c.i, 65535);
    // Floats go through a double; strings are copied.
    float f = 0;
    FXDataTarget ft;
    ft.connect(f);
    c.r = 1.5;
    c.send(&ft, MsgCommand, FXDataTarget::Value);
    EXPECT_EQ(f, 1.5f);
    f = 2.25f;
    c.send(&ft, MsgUpdate, FXDataTarget::Value);
    EXPECT_EQ(c.r, 2.25);
    FXString name = U("old");
    FXDataTarget st;
    st.connect(name);
    c.send(&st, MsgUpdate, FXDataTarget::Value);
    EXPECT_EQ(Utf8(c.s), "old");
    c.s = U("new");
    c.send(&st, MsgCommand, FXDataTarget::Value);
    EXPECT_EQ(Utf8(name), "new");
}

TEST(DataTargets, UnboundAnswersOneAndChangesNothing) {
    AppKit::Recorder told;
    FXDataTarget dt(&told, 3);
    Control c;
    c.i = 12;
    for (uint32_t type : {uint32_t(MsgCommand), uint32_t(MsgUpdate)})
        for (uint32_t id : {1u, 2u, 10002u, 20002u}) EXPECT_EQ(c.send(&dt, type, id), 1);
    EXPECT_EQ(c.send(&dt, MsgChanged, 1), 1);
    EXPECT_EQ(c.i, 12);
    // An unbound variable reads as 0: only the option for 0 shows checked.
    EXPECT_EQ(c.checks, "UCU");
    ASSERT_FALSE(told.received.empty());
    for (const auto& m : told.received) EXPECT_EQ(m.data, nullptr);
    // Made by name.
    FXObject* made = FXMetaClass::findClass("FXDataTarget")->makeInstance();
    ASSERT_NE(made, nullptr);
    delete made;
}

TEST(DataTargets, MessagesWithoutASenderKeepTheVariable) {
    // A program may send the commands itself, with no control to ask or
    // to answer: every handler answers 1 and the variable stays.
    int32_t value = 7;
    double real = 2.5;
    FXString text = U("kept");
    FXDataTarget a, b, c;
    a.connect(value);
    b.connect(real);
    c.connect(text);
    FXDocument doc;
    for (FXObject* o :
         {static_cast<FXObject*>(&a), static_cast<FXObject*>(&b), static_cast<FXObject*>(&c)})
        for (uint32_t type : {uint32_t(MsgCommand), uint32_t(MsgChanged), uint32_t(MsgUpdate)})
            EXPECT_EQ(o->handleMessage(nullptr, FXSEL(type, FXDataTarget::Value), nullptr), 1);
    EXPECT_EQ(a.handleMessage(nullptr, FXSEL(MsgUpdate, 10005), nullptr), 1);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(real, 2.5);
    EXPECT_EQ(Utf8(text), "kept");
    EXPECT_EQ(doc.handleMessage(nullptr, FXSEL(MsgUpdate, FXDocument::UpdateTitle), nullptr), 1);
}

TEST(Documents, ModifiedTitleShowsAStar) {
    FXDocument doc;
    doc.setTitle(U("Report"));
    doc.setFilename(U("/tmp/report.txt"));
    Control c;
    EXPECT_EQ(c.send(&doc, MsgUpdate, FXDocument::UpdateTitle), 1);
    EXPECT_EQ(Utf8(c.s), "Report");
    doc.setModified(true);
    c.send(&doc, MsgUpdate, FXDocument::UpdateTitle);
    EXPECT_EQ(Utf8(c.s), "Report*");
    c.send(&doc, MsgUpdate, FXDocument::UpdateFilename);
    EXPECT_EQ(Utf8(c.s), "/tmp/report.txt*");
}

}  // namespace
