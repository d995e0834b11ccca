// Combo boxes through streams: a box loads its items, text and visible rows
// into parts of its own, and a hostile, damaged or cut stream leaves a box
// whose parts are all its own (no part of the wrong class, none that the
// stream deletes when it closes). The address sanitizer sees any part used
// after the stream freed it, freed twice or leaked.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_combo_box.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_menu_button.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_spinner.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_text_field.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;

// Written as a combo box (it has no class of its own, so the stream names
// the combo box's) with the parts the test chooses, as a hostile stream
// would carry them.
class ForgedCombo : public FXComboBox {
public:
    explicit ForgedCombo(FXWindow* parent) : FXComboBox(parent, 8, 3) {}
    std::array<const FXObject*, 4> parts{};
    void save(FXStream& stream) const override {
        FXPacker::save(stream);
        for (const FXObject* p : parts) stream.saveObject(p);
    }
};

// Written as a spinner with the parts the test chooses.
class ForgedSpinner : public FXSpinner {
public:
    explicit ForgedSpinner(FXWindow* parent) : FXSpinner(parent, 4) {}
    std::array<const FXObject*, 3> parts{};
    void save(FXStream& stream) const override {
        FXPacker::save(stream);
        for (const FXObject* p : parts) stream.saveObject(p);
        for (int32_t v : {0, 10, 1, 5}) stream.saveInt32(v);
    }
};

std::vector<uint8_t> SavedAsObject(FXApp* app, const FXObject* object) {
    FXMemoryStream out(app);
    if (!out.open(nullptr, FXStreamSave)) return {};
    out.saveObject(object);
    const uint64_t used = out.position();
    uint8_t* data = nullptr;
    uint64_t size = 0;
    out.takeBuffer(data, size);
    std::vector<uint8_t> bytes(data, data + used);
    free(data);
    return bytes;
}

// Loads what the bytes hold the way a reader of a saved window does; the
// stream is closed (and has deleted what it dropped) when this returns.
FXObject* LoadedObject(FXApp* app, std::vector<uint8_t> bytes, FXStreamStatus* status = nullptr) {
    FXObject* made = nullptr;
    FXMemoryStream in(app);
    if (!in.open(bytes.data(), bytes.size(), FXStreamLoad)) return nullptr;
    in.loadObject(made);
    if (status) *status = in.status();
    in.close();
    return made;
}

class ComboStreams : public WidgetKit::Stage {
protected:
    void SetUp() override {
        WidgetKit::Stage::SetUp();
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    }
    FXComboBox* made() {
        auto* c = new FXComboBox(top_, 12, 4);
        for (const char* n : {"ext2", "ext3", "ntfs"}) c->appendItem(U(n));
        c->selectItem(1);
        c->getList()->setNumVisible(2);
        return c;
    }
    FXPacker* top_ = nullptr;
};

// Every part the box works through is its own and in its own tree.
void ExpectOwnParts(FXComboBox* c) {
    ASSERT_NE(c->getButton(), nullptr);
    EXPECT_EQ(c->getButton()->getParent(), c);
    ASSERT_NE(c->getTextField(), nullptr);
    ASSERT_NE(c->getList(), nullptr);
    ASSERT_NE(c->getPane(), nullptr);
    EXPECT_EQ(c->getTextField()->getParent(), c);
    EXPECT_EQ(c->getButton()->getMenu(), c->getPane());
    EXPECT_EQ(c->getPane()->getOwner(), c);
    EXPECT_EQ(c->getList()->getParent(), c->getPane());
    // The box works: it measures itself and lists and changes its items.
    EXPECT_GT(c->getDefaultWidth(), 0);
    const int32_t n = c->getNumItems();
    c->appendItem(U("added"));
    EXPECT_EQ(c->getNumItems(), n + 1);
    EXPECT_EQ(Utf8(c->getItemText(n)), "added");
}

TEST_F(ComboStreams, ABoxMadeByTheStreamCarriesItemsTextAndRowsInPartsOfItsOwn) {
    FXComboBox* from = made();
    FXStreamStatus status = FXStreamFormat;
    FXObject* object = LoadedObject(app_.get(), SavedAsObject(app_.get(), from), &status);
    EXPECT_EQ(status, FXStreamOK);
    auto* c = dynamic_cast<FXComboBox*>(object);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getNumItems(), 3);
    EXPECT_EQ(Utf8(c->getItemText(2)), "ntfs");
    EXPECT_EQ(c->getCurrentItem(), 1);
    EXPECT_EQ(Utf8(c->getText()), "ext3");
    EXPECT_EQ(c->getNumVisible(), 2);
    EXPECT_EQ(c->getNumColumns(), 12);
    ExpectOwnParts(c);
    delete c;
}

TEST_F(ComboStreams, ABoxLoadedOverKeepsItsOwnParts) {
    FXComboBox* from = made();
    FXComboBox* to = new FXComboBox(top_, 3, 1);
    FXTextField* field = to->getTextField();
    FXMenuButton* button = to->getButton();
    FXList* list = to->getList();
    EXPECT_TRUE(WidgetKit::LoadInto(app_.get(), to, WidgetKit::Saved(app_.get(), from)));
    EXPECT_EQ(to->getTextField(), field);
    EXPECT_EQ(to->getButton(), button);
    EXPECT_EQ(to->getList(), list);
    EXPECT_EQ(to->getNumItems(), 3);
    EXPECT_EQ(Utf8(to->getText()), "ext3");
    ExpectOwnParts(to);
}

TEST_F(ComboStreams, HostilePartsLeaveTheBoxWithPartsOfItsOwn) {
    // A menu button that a spinner inside the stream drops (it is of the
    // wrong class for the spinner's field) and the box's button slot then
    // names again: kept, it would be freed when the stream closes.
    auto* dropped = new FXMenuButton(top_, U("dropped"));
    auto* spinner = new ForgedSpinner(top_);
    spinner->parts = {dropped, nullptr, nullptr};
    auto* field = new FXTextField(top_, 5);
    auto* list = new FXList(top_);
    auto* forged = new ForgedCombo(top_);
    const struct {
        const char* what;
        std::array<const FXObject*, 4> parts;
    } cases[] = {
        {"a button a spinner in the stream dropped", {spinner, dropped, nullptr, nullptr}},
        {"parts of the wrong classes", {dropped, field, spinner, list}},
        {"no parts", {nullptr, nullptr, nullptr, nullptr}},
        {"the box itself as every part", {forged, forged, forged, forged}},
        {"one field and one list named twice", {field, field, list, list}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        forged->parts = k.parts;
        const std::vector<uint8_t> bytes = SavedAsObject(app_.get(), forged);
        FXStreamStatus status = FXStreamFormat;
        auto* c = dynamic_cast<FXComboBox*>(LoadedObject(app_.get(), bytes, &status));
        ASSERT_NE(c, nullptr);
        ExpectOwnParts(c);
        delete c;
        // Over a made box: its parts stay.
        FXComboBox* to = made();
        FXMenuButton* button = to->getButton();
        (void)WidgetKit::LoadInto(app_.get(), to, WidgetKit::Saved(app_.get(), forged));
        EXPECT_EQ(to->getButton(), button);
        ExpectOwnParts(to);
        delete to;
    }
}

TEST_F(ComboStreams, CutAndDamagedStreamsLeaveWholeBoxes) {
    const std::vector<uint8_t> bytes = SavedAsObject(app_.get(), made());
    ASSERT_GT(bytes.size(), 64u);
    // Every length short of the whole: a clear status, and whatever the
    // stream made is a whole box or none (a box refused before its parts
    // could be made has none and is only deleted).
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        FXStreamStatus status = FXStreamOK;
        FXObject* object = LoadedObject(
            app_.get(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)), &status);
        EXPECT_NE(status, FXStreamOK);
        if (auto* c = dynamic_cast<FXComboBox*>(object); c && c->getTextField()) ExpectOwnParts(c);
        delete object;
    }
    // Damaged bytes, one at a time: references renumbered, names and counts
    // changed.
    for (size_t at = 0; at < bytes.size(); ++at) {
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
            SCOPED_TRACE(at * 1000 + flip);
            std::vector<uint8_t> damaged = bytes;
            damaged[at] ^= flip;
            FXObject* object = LoadedObject(app_.get(), damaged);
            if (auto* c = dynamic_cast<FXComboBox*>(object); c && c->getTextField())
                ExpectOwnParts(c);
            delete object;
        }
    }
}

}  // namespace
