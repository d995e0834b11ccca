/*
 * Edits one colour held in three forms: red, green, blue floats, hue, saturation, value floats,
 * and the packed word in the main well. An edit in a tab changes one set of floats, derives the
 * other where needed, and calls edit, which packs the word into the well and sends this object a
 * Notify message that onNotify passes to the target. Sliders, fields, wheel and bar are not told
 * of a change; their MsgUpdate handlers pull the current floats, so the tabs agree whichever was
 * used. The floats keep fractions that the word drops.
 */
#include "toolkit/fx_color_selector.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_color_bar.h"
#include "toolkit/fx_color_well.h"
#include "toolkit/fx_color_wheel.h"
#include "toolkit/fx_colornames.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_picker.h"
#include "toolkit/fx_separator.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_slider.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_tab_book.h"
#include "toolkit/fx_tab_item.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_toolkit_texts.h"
#include "toolkit/fx_utils.h"

namespace {

using S = FXColorSelector;

// Channel ids come in runs of three, and a handler finds its channel by subtracting the first id.
// Sliders are heard both during a change and at its end, fields only on MsgCommand. The custom
// well ranges end at CustomWell + 23, which has to stay kCustomWells - 1.
const FXMapEntry kColorSelectorMap[] = {
    FXMAPFUNCS(MsgChanged, S::RgbSlider, S::RgbSlider + 2, S, onRgbSlider),
    FXMAPFUNCS(MsgCommand, S::RgbSlider, S::RgbSlider + 2, S, onRgbSlider),
    FXMAPFUNCS(MsgUpdate, S::RgbSlider, S::RgbSlider + 2, S, onUpdRgbSlider),
    FXMAPFUNCS(MsgCommand, S::RgbField, S::RgbField + 2, S, onRgbField),
    FXMAPFUNCS(MsgUpdate, S::RgbField, S::RgbField + 2, S, onUpdRgbField),
    FXMAPFUNCS(MsgChanged, S::HsvSlider, S::HsvSlider + 2, S, onHsvSlider),
    FXMAPFUNCS(MsgCommand, S::HsvSlider, S::HsvSlider + 2, S, onHsvSlider),
    FXMAPFUNCS(MsgUpdate, S::HsvSlider, S::HsvSlider + 2, S, onUpdHsvSlider),
    FXMAPFUNCS(MsgCommand, S::HsvField, S::HsvField + 2, S, onHsvField),
    FXMAPFUNCS(MsgUpdate, S::HsvField, S::HsvField + 2, S, onUpdHsvField),
    FXMAPFUNCS(MsgChanged, S::CmySlider, S::CmySlider + 2, S, onCmySlider),
    FXMAPFUNCS(MsgCommand, S::CmySlider, S::CmySlider + 2, S, onCmySlider),
    FXMAPFUNCS(MsgUpdate, S::CmySlider, S::CmySlider + 2, S, onUpdCmySlider),
    FXMAPFUNCS(MsgCommand, S::CmyField, S::CmyField + 2, S, onCmyField),
    FXMAPFUNCS(MsgUpdate, S::CmyField, S::CmyField + 2, S, onUpdCmyField),
    FXMAPFUNC(MsgChanged, S::Wheel, S, onWheel),
    FXMAPFUNC(MsgCommand, S::Wheel, S, onWheel),
    FXMAPFUNC(MsgUpdate, S::Wheel, S, onUpdWheel),
    FXMAPFUNC(MsgChanged, S::Bar, S, onBar),
    FXMAPFUNC(MsgCommand, S::Bar, S, onBar),
    FXMAPFUNC(MsgUpdate, S::Bar, S, onUpdBar),
    FXMAPFUNC(MsgCommand, S::NameList, S, onNameList),
    FXMAPFUNC(MsgChanged, S::MainWell, S, onMainWellChanged),
    FXMAPFUNC(MsgCommand, S::MainWell, S, onMainWellCommand),
    FXMAPFUNC(MsgCommand, S::Notify, S, onNotify),
    FXMAPFUNC(MsgChanged, S::Notify, S, onNotify),
    FXMAPFUNC(MsgCommand, S::Tabs, S, onTabs),
    FXMAPFUNC(MsgChanged, S::AlphaSlider, S, onAlphaSlider),
    FXMAPFUNC(MsgCommand, S::AlphaSlider, S, onAlphaSlider),
    FXMAPFUNC(MsgUpdate, S::AlphaSlider, S, onUpdAlphaSlider),
    FXMAPFUNC(MsgCommand, S::AlphaField, S, onAlphaField),
    FXMAPFUNC(MsgUpdate, S::AlphaField, S, onUpdAlphaField),
    FXMAPFUNC(MsgUpdate, S::AlphaLabel, S, onUpdAlphaLabel),
    FXMAPFUNC(MsgCommand, S::Eyedropper, S, onEyedropper),
    FXMAPFUNCS(MsgCommand, S::CustomWell, S::CustomWell + 23, S, onCustomWellCommand),
    FXMAPFUNCS(MsgChanged, S::CustomWell, S::CustomWell + 23, S, onCustomWellChanged),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, S, onCmdSetValue),
};

const char16_t* const kSection = u"SETTINGS";
const char16_t* const kActivePane = u"activecolorpane";

const FXColor kWellColours[FXColorSelector::kCustomWells] = {
    0xFFFFFFFF, 0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFF0000, 0xFF00FFFF, 0xFFFFFF00,
    0xFFFF00FF, 0xFF000080, 0xFF008000, 0xFF800000, 0xFF008080, 0xFF800080, 0xFF808000, 0xFF808000,
    0xFFFF00FF, 0xFF000080, 0xFF008000, 0xFF800000, 0xFF008080, 0xFF800080, 0xFF808000, 0xFF808000,
};

// The settings key of custom well i: "wella" .. "wellx".
FXString WellKey(int32_t i) {
    char16_t key[6] = {u'w', u'e', u'l', u'l', char16_t(u'a' + i), 0};
    return FXString(key);
}

// The compiled-in pictures of the eyedropper and the five tabs.
const char* const kIconNames[6] = {"color_eyedropper", "color_tab_wheel", "color_tab_rgb",
                                   "color_tab_hsv",    "color_tab_cmy",   "color_tab_list"};

// Small numbers travel in the data pointer itself, not behind it. Going through intptr_t keeps the
// sign, so a negative number arrives as negative.
int32_t IntOf(const void* data) {
    return int32_t(reinterpret_cast<intptr_t>(data));
}

// The unsigned step matters where pointers have 64 bits: 0xFF000000 widens with zeros instead of a
// copied sign bit.
void* ColourData(FXColor c) {
    return reinterpret_cast<void*>(uintptr_t(c));
}

FXColor ColourOf(const void* data) {
    return FXColor(reinterpret_cast<uintptr_t>(data));
}

// A typed number held to the range its slider shows: a field can hold any
// text, and an unchecked value would spill into the other channels of the
// colour word.
double Typed(const void* data, double high) {
    // Missing text counts as 0, and so does NaN, which clamp would let through. With high at 255,
    // a typed 300 becomes 255 and -5 becomes 0.
    const double v = data ? FXString::toDouble(FXString(static_cast<const char16_t*>(data))) : 0.0;
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, high);
}

// NaN is caught first because it fails both of clamp's comparisons and would come out unchanged;
// converting it to an integer later has no defined result.
float Unit(float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// One channel of the colour word: the float times 255, truncated, held to
// 0..255.
uint32_t Channel(float v) {
    // 0.5 gives 127.5 and so 127; only 1.0 reaches 255.
    return uint32_t(fxtruncate(Unit(v) * 255.0));
}

FXString OneDecimal(double v) {
    return FXString::fromDouble(v, 1, 0);
}

void SetText(FXObject* sender, FXObject* from, double v) {
    // A field the user is typing in keeps its text until Return commits it:
    // the update pass runs after every key.
    auto* w = dynamic_cast<FXWindow*>(sender);
    if (!w || (w->hasFocus() && (w->getFlags() & WINFLAG_CHANGED))) return;
    FXString text = OneDecimal(v);
    w->handleMessage(from, FXSEL(MsgCommand, FXWindow::SetStringValue), &text);
}

void SetPosition(FXObject* sender, FXObject* from, int32_t v) {
    if (sender) sender->handleMessage(from, FXSEL(MsgCommand, FXWindow::SetIntValue), &v);
}

// Shows or hides an alpha row's part. The message goes only when the state
// changes: either one asks for a new layout, and the update pass runs again
// after every layout, so an unconditional one would never let it rest.
void ShowPart(FXObject* sender, FXObject* from, bool show) {
    auto* w = dynamic_cast<FXWindow*>(sender);
    if (w && w->shown() != show)
        w->handleMessage(from, FXSEL(MsgCommand, show ? FXWindow::Show : FXWindow::Hide), nullptr);
}

}  // namespace

FXIMPLEMENT(FXColorSelector, FXPacker, kColorSelectorMap,
            sizeof(kColorSelectorMap) / sizeof(kColorSelectorMap[0]))

FXColorSelector::FXColorSelector(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                                 int32_t x, int32_t y, int32_t width, int32_t height)
    : FXPacker(parent, options, x, y, width, height) {
    setTarget(target);
    setSelector(id);
    makeParts();
}

FXColorSelector::~FXColorSelector() {
    for (FXIcon*& icon : icons_) {
        delete icon;
        icon = nullptr;
    }
}

// Builds the whole child tree, then sets the starting colour. It runs from the constructor or, for
// an object made by the default constructor, from load, where a null well_ is the sign that it has
// not run yet.
void FXColorSelector::makeParts() {
    FXApp* app = getApp();
    // The button row at the bottom, cancel and accept of one width.
    auto* buttons = new FXHorizontalFrame(this, 0x10401, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    cancel_ = new FXButton(buttons, fxtoolkittext(FXToolkitText::Cancel), nullptr, nullptr, 0,
                           0x6004, 0, 0, 0, 0, 20, 20, 2, 2);
    accept_ = new FXButton(buttons, fxtoolkittext(FXToolkitText::Accept), nullptr, nullptr, 0,
                           0x4006004, 0, 0, 0, 0, 20, 20, 2, 2);
    new FXHorizontalSeparator(this, 0x10401, 0, 0, 0, 0, 1, 1, 0, 0);
    for (int32_t i = 0; i < 6; ++i) {
        const FXSkinPictureData* p = FXThemeXP::builtInPicture(kIconNames[i]);
        if (p) icons_[i] = new FXPNGIcon(app, p->data, p->size, 0xFF000000u, 8);
    }
    auto* wellRow = new FXHorizontalFrame(this, 0x401, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // The index is folded into the id, so well 3 reports as 65 and onCustomWellChanged can find
    // its settings key from the id alone.
    for (int32_t i = 0; i < kCustomWells; ++i)
        wells_[i] = new FXColorWell(wellRow, kWellColours[i], this, CustomWell + uint32_t(i),
                                    0x10028, 0, 0, 0, 0, 0, 0, 0, 0);
    auto* main = new FXHorizontalFrame(this, 0xC00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* left = new FXVerticalFrame(main, 0x800, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0);
    new FXPicker(left, FXString(u"\tPick color"), icons_[0], this, Eyedropper, 0x6308, 0, 0, 56,
                 32);
    well_ = new FXColorWell(left, 0xFFFFFFFFu, this, MainWell, 0x10900, 0, 0, 64, 0);
    tabs_ = new FXTabBook(main, this, Tabs, 0xC00, 0, 0, 0, 0, 4, 4, 4, 4);

    // Each tab item is followed by its page, so the two have to be created as a pair and in this
    // order.
    const FXString hsvTitle = fxtoolkittext(FXToolkitText::HsvTab);
    new FXTabItem(tabs_, hsvTitle, icons_[1], 0x106000, 0, 0, 0, 0, 6, 6);
    auto* wheelPage = new FXHorizontalFrame(tabs_, 0x6C00, 0, 0, 0, 0, 10, 10, 10, 10, 5, 5);
    wheel_ = new FXColorWheel(wheelPage, this, Wheel, 0x320, 0, 0, 104, 104, 1, 1, 1, 1);
    bar_ = new FXColorBar(wheelPage, this, Bar, 0x8320, 0, 0, 30, 104, 1, 1, 1, 1);

    struct Row {
        FXToolkitText label;
        uint32_t field, slider;
        // Top slider position: 255 for a byte channel, 360 for whole degrees, 1000 for tenths of a
        // percent. The hue, saturation and value limits appear again in kHsvSliderHigh and have to
        // match.
        int32_t high;
    };
    const FXToolkitText titles[3] = {FXToolkitText::RgbTab, FXToolkitText::HsvTab,
                                     FXToolkitText::CmyTab};
    const Row rows[3][3] = {
        {{FXToolkitText::Red, RgbField, RgbSlider, 255},
         {FXToolkitText::Green, RgbField + 1, RgbSlider + 1, 255},
         {FXToolkitText::Blue, RgbField + 2, RgbSlider + 2, 255}},
        {{FXToolkitText::Hue, HsvField, HsvSlider, 360},
         {FXToolkitText::Saturation, HsvField + 1, HsvSlider + 1, 1000},
         {FXToolkitText::Value, HsvField + 2, HsvSlider + 2, 1000}},
        {{FXToolkitText::Cyan, CmyField, CmySlider, 255},
         {FXToolkitText::Magenta, CmyField + 1, CmySlider + 1, 255},
         {FXToolkitText::Yellow, CmyField + 2, CmySlider + 2, 255}},
    };
    for (int32_t tab = 0; tab < 3; ++tab) {
        new FXTabItem(tabs_, fxtoolkittext(titles[tab]), icons_[2 + tab], 0x106000, 0, 0, 0, 0, 6,
                      6);
        auto* m = new FXMatrix(tabs_, 3, 0x26C00, 0, 0, 0, 0, 10, 10, 10, 10, 5, 8);
        for (int32_t r = 0; r < 4; ++r) {
            // The fourth row is alpha in all three tabs and uses the same ids each time, so one
            // handler serves three sliders and another three fields, working through the sender.
            const bool alpha = r == 3;
            const Row row =
                alpha ? Row{FXToolkitText::Alpha, AlphaField, AlphaSlider, 255} : rows[tab][r];
            auto* label =
                new FXLabel(m, fxtoolkittext(row.label), nullptr, 0x26, 0, 0, 0, 0, 2, 2, 2, 2);
            if (alpha) {
                // Of the labels only alpha gets a target: its MsgUpdate lets onUpdAlphaLabel hide
                // it with the rest of its row.
                label->setTarget(this);
                label->setSelector(AlphaLabel);
                alphaLabels_[tab] = label;
            }
            fields_[tab][r] =
                new FXTextField(m, 5, this, row.field, 0x15022, 0, 0, 0, 0, 2, 2, 0, 0);
            sliders_[tab][r] = new FXSlider(m, this, row.slider, 0x40623, 0, 0, 0, 15);
            sliders_[tab][r]->setRange(0, row.high);
        }
    }
    new FXTabItem(tabs_, fxtoolkittext(FXToolkitText::ListTab), icons_[5], 0x106000, 0, 0, 0, 0, 6,
                  6);
    auto* listPage = new FXHorizontalFrame(tabs_, 0x6C00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* listFrame = new FXHorizontalFrame(listPage, 0x5C00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    list_ = new FXList(listFrame, this, NameList, 0x200C00);
    list_->setNumVisible(6);
    const FXNamedColor* table = fxcolortable();
    for (int32_t i = 0; i < fxcolortablesize(); ++i) list_->appendItem(FXString(table[i].name));

    // The starting colour is opaque black, so edit(0) replaces the white the main well was built
    // with. Type 0 is neither MsgChanged nor MsgCommand and notifies nobody.
    rgba_[0] = rgba_[1] = rgba_[2] = 0.0f;
    rgba_[3] = 1.0f;
    hsva_[0] = 360.0f;
    hsva_[1] = hsva_[2] = 0.0f;
    hsva_[3] = 1.0f;
    edit(0);
    accept_->setFocus();
}

FXColorWell* FXColorSelector::customWell(int32_t i) const {
    return i >= 0 && i < kCustomWells ? wells_[i] : nullptr;
}

FXSlider* FXColorSelector::slider(int32_t tab, int32_t row) const {
    return tab >= 0 && tab < 3 && row >= 0 && row < 4 ? sliders_[tab][row] : nullptr;
}

FXTextField* FXColorSelector::field(int32_t tab, int32_t row) const {
    return tab >= 0 && tab < 3 && row >= 0 && row < 4 ? fields_[tab][row] : nullptr;
}

FXLabel* FXColorSelector::alphaLabel(int32_t tab) const {
    return tab >= 0 && tab < 3 ? alphaLabels_[tab] : nullptr;
}

// The order here is the stored format, and load reads it back in step. The bar, the alpha labels
// and the eyedropper picture are not written. Adding or dropping a part means changing kParts as
// well.
void FXColorSelector::save(FXStream& stream) const {
    FXPacker::save(stream);
    stream.saveObject(tabs_);
    stream.saveObject(well_);
    stream.saveObject(list_);
    stream.saveObject(accept_);
    stream.saveObject(cancel_);
    for (int32_t i = 1; i < 6; ++i) stream.saveObject(icons_[i]);
    stream.saveObject(wheel_);
    for (auto& tab : sliders_)
        for (FXSlider* s : tab) stream.saveObject(s);
    for (auto& tab : fields_)
        for (FXTextField* f : tab) stream.saveObject(f);
    for (FXColorWell* w : wells_) stream.saveObject(w);
    for (float v : rgba_) stream.saveFloat(v);
    for (float v : hsva_) stream.saveFloat(v);
}

void FXColorSelector::load(FXStream& stream) {
    FXPacker::load(stream);
    // The selector works only through parts it made itself, inside its own
    // window tree: a loaded part stands outside any tree and may be of the
    // wrong class, so loaded parts go with the stream and only the colour
    // is taken.
    constexpr int32_t kParts = 5 + 5 + 1 + 12 + 12 + kCustomWells;
    // The sum is 59: five single parts, five tab pictures, the wheel, twelve sliders, twelve
    // fields and 24 wells. All are read before any is judged, so that the floats after them are
    // found in their place.
    FXObject* loaded[kParts] = {};
    for (FXObject*& o : loaded) stream.loadObject(o);
    float rgba[4] = {}, hsva[4] = {};
    for (float& v : rgba) stream.loadFloat(v);
    // This set is read to move the stream past it but is not used: hue, saturation and value are
    // worked out again from the first set, so the two cannot disagree.
    for (float& v : hsva) stream.loadFloat(v);
    if (!well_) {
        // Making the parts needs an application with a root window. The stream's container
        // supplies the application if it is one; failing that, the stream is marked with a format
        // error.
        if (!getApp()) setApp(dynamic_cast<FXApp*>(const_cast<FXObject*>(stream.container())));
        if (getApp() && getApp()->getRootWindow())
            makeParts();
        else
            stream.setError(FXStreamFormat);
    }
    // The selector itself, its own pictures and the windows inside it must survive this loop; the
    // other loaded objects are discarded, also after a failed read.
    for (FXObject* o : loaded)
        if (o && o != this && !dynamic_cast<FXWindow*>(o)) {
            // Pictures are the selector's own too.
            bool own = false;
            for (FXIcon* icon : icons_) own = own || o == icon;
            if (!own) stream.discardLoaded(o);
        } else if (auto* w = dynamic_cast<FXWindow*>(o); w && w != this && !isChildOf(w)) {
            stream.discardLoaded(w);
        }
    if (stream.status() != FXStreamOK || !well_) return;
    // A stored float can be any bit pattern, so each is held to 0..1, with NaN as 0, before it
    // enters rgba_.
    for (int32_t i = 0; i < 4; ++i) rgba_[i] = Unit(rgba[i]);
    hsvFromRgb();
    hsva_[3] = rgba_[3];
    edit(0);
}

void FXColorSelector::create() {
    FXPacker::create();
    FXRegistry* reg = getApp() ? getApp()->getRegistry() : nullptr;
    if (!reg) return;
    for (int32_t i = 0; i < kCustomWells; ++i)
        wells_[i]->setColor(reg->readColorEntry(FXString(kSection), WellKey(i), kWellColours[i]));
    // The index is the one onTabs stored; 0, the wheel tab, is the default.
    tabs_->setCurrent(reg->readIntEntry(FXString(kSection), FXString(kActivePane), 0), false);
}

// The test compares packed words, so setting the colour already shown keeps the finer fractions in
// the floats instead of replacing them with multiples of 1/255.
void FXColorSelector::setColor(FXColor colour) {
    if (colour == well_->getColor()) return;
    takeColour(colour);
    well_->setColor(colour);
}

FXColor FXColorSelector::getColor() const {
    return well_->getColor();
}

void FXColorSelector::setOpaque(bool opaque) {
    if (opaque) {
        well_->setOpaque(true);
        setColor(well_->getColor() | 0xFF000000u);
    } else {
        well_->setOpaque(false);
    }
}

bool FXColorSelector::isOpaque() const {
    return well_->isOpaque();
}

// Fills both sets of floats from a word and leaves the well alone; the caller decides whether to
// set it and whether to notify. Alpha is copied separately because the conversion handles only
// three channels.
void FXColorSelector::takeColour(FXColor colour) {
    rgba_[0] = float(FXREDVAL(colour)) / 255.0f;
    rgba_[1] = float(FXGREENVAL(colour)) / 255.0f;
    rgba_[2] = float(FXBLUEVAL(colour)) / 255.0f;
    rgba_[3] = float(FXALPHAVAL(colour)) / 255.0f;
    hsvFromRgb();
    hsva_[3] = rgba_[3];
}

void FXColorSelector::hsvFromRgb() {
    fxrgbtohsv(hsva_[0], hsva_[1], hsva_[2], rgba_[0], rgba_[1], rgba_[2]);
}

void FXColorSelector::rgbFromHsv() {
    fxhsvtorgb(rgba_[0], rgba_[1], rgba_[2], hsva_[0], hsva_[1], hsva_[2]);
}

void FXColorSelector::edit(uint32_t type) {
    // Each channel is held to 0..255 before the word is made, so that no
    // value can reach a neighbouring channel.
    well_->setColor(
        FXRGBA(Channel(rgba_[0]), Channel(rgba_[1]), Channel(rgba_[2]), Channel(rgba_[3])));
    if (type == MsgChanged || type == MsgCommand)
        handleMessage(this, FXSEL(type, Notify), ColourData(well_->getColor()));
}

// The type of the incoming message is handed on to edit, so the target sees MsgChanged or
// MsgCommand just as the slider sent it. Position 51 stores 0.2.
int32_t FXColorSelector::onRgbSlider(FXObject*, FXSelector sel, void* data) {
    const int32_t i = int32_t(FXSELID(sel) - RgbSlider);
    rgba_[i] = float(std::clamp(IntOf(data), 0, 255)) / 255.0f;
    hsvFromRgb();
    edit(FXSELTYPE(sel));
    return 1;
}

int32_t FXColorSelector::onUpdRgbSlider(FXObject* sender, FXSelector sel, void*) {
    SetPosition(sender, this, fxtruncate(rgba_[FXSELID(sel) - RgbSlider] * 255.0));
    return 1;
}

int32_t FXColorSelector::onRgbField(FXObject*, FXSelector sel, void* data) {
    // Typed has clamped the number, so the channel stays within 0..1. Fractions survive: a typed
    // 127.5 stores 0.5, while the word gets 127.
    rgba_[FXSELID(sel) - RgbField] = float(Typed(data, 255.0) / 255.0);
    hsvFromRgb();
    edit(MsgCommand);
    return 1;
}

int32_t FXColorSelector::onUpdRgbField(FXObject* sender, FXSelector sel, void*) {
    SetText(sender, this, rgba_[FXSELID(sel) - RgbField] * 255.0f);
    return 1;
}

namespace {
// These turn a slider position into the stored value, the stored value into field text, and the
// stored value into a slider position. Saturation at position 500 is stored as 0.5, shown as 50
// and put back at 500; hue is in degrees in all three places.
const float kHsvSliderScale[3] = {1.0f, 0.001f, 0.001f};
const float kHsvShownScale[3] = {1.0f, 100.0f, 100.0f};
const float kHsvPositionScale[3] = {1.0f, 1000.0f, 1000.0f};
const int32_t kHsvSliderHigh[3] = {360, 1000, 1000};
}  // namespace

int32_t FXColorSelector::onHsvSlider(FXObject*, FXSelector sel, void* data) {
    const uint32_t i = FXSELID(sel) - HsvSlider;
    hsva_[i] = float(std::clamp(IntOf(data), 0, kHsvSliderHigh[i])) * kHsvSliderScale[i];
    // Hue, saturation and value lead here and are not derived back from the new RGB, so a hue set
    // on a grey colour is still there when saturation rises.
    rgbFromHsv();
    edit(FXSELTYPE(sel));
    return 1;
}

int32_t FXColorSelector::onUpdHsvSlider(FXObject* sender, FXSelector sel, void*) {
    const uint32_t i = FXSELID(sel) - HsvSlider;
    SetPosition(sender, this, fxtruncate(double(hsva_[i]) * kHsvPositionScale[i]));
    return 1;
}

int32_t FXColorSelector::onHsvField(FXObject*, FXSelector sel, void* data) {
    const uint32_t i = FXSELID(sel) - HsvField;
    // Hue in degrees 0..360, saturation and value in percent 0..100.
    hsva_[i] = float(Typed(data, i == 0 ? 360.0 : 100.0) / kHsvShownScale[i]);
    rgbFromHsv();
    edit(MsgCommand);
    return 1;
}

int32_t FXColorSelector::onUpdHsvField(FXObject* sender, FXSelector sel, void*) {
    const uint32_t i = FXSELID(sel) - HsvField;
    SetText(sender, this, hsva_[i] * kHsvShownScale[i]);
    return 1;
}

int32_t FXColorSelector::onCmySlider(FXObject*, FXSelector sel, void* data) {
    // Cyan, magenta and yellow have no floats of their own: each is 1 minus red, green or blue. A
    // cyan position of 51 stores red as 0.8.
    rgba_[FXSELID(sel) - CmySlider] = 1.0f - float(std::clamp(IntOf(data), 0, 255)) / 255.0f;
    hsvFromRgb();
    hsva_[3] = rgba_[3];
    edit(FXSELTYPE(sel));
    return 1;
}

int32_t FXColorSelector::onUpdCmySlider(FXObject* sender, FXSelector sel, void*) {
    SetPosition(sender, this, fxtruncate(rgba_[FXSELID(sel) - CmySlider] * -255.0 + 255.0));
    return 1;
}

int32_t FXColorSelector::onCmyField(FXObject*, FXSelector sel, void* data) {
    rgba_[FXSELID(sel) - CmyField] = float(1.0 - Typed(data, 255.0) / 255.0);
    hsvFromRgb();
    edit(MsgCommand);
    return 1;
}

int32_t FXColorSelector::onUpdCmyField(FXObject* sender, FXSelector sel, void*) {
    SetText(sender, this, rgba_[FXSELID(sel) - CmyField] * -255.0f + 255.0f);
    return 1;
}

// The wheel covers hue and saturation only, so hsva_[2] keeps its value.
int32_t FXColorSelector::onWheel(FXObject*, FXSelector sel, void*) {
    hsva_[0] = wheel_->getHue();
    hsva_[1] = wheel_->getSaturation();
    rgbFromHsv();
    edit(FXSELTYPE(sel));
    return 1;
}

int32_t FXColorSelector::onUpdWheel(FXObject*, FXSelector, void*) {
    wheel_->changeHue(hsva_[0]);
    wheel_->changeSaturation(hsva_[1]);
    return 1;
}

int32_t FXColorSelector::onBar(FXObject*, FXSelector sel, void*) {
    hsva_[0] = bar_->getHue();
    hsva_[1] = bar_->getSaturation();
    hsva_[2] = bar_->getValue();
    rgbFromHsv();
    edit(FXSELTYPE(sel));
    return 1;
}

// The bar is given hue and saturation as well as value, because onBar reads all three back from
// it.
int32_t FXColorSelector::onUpdBar(FXObject*, FXSelector, void*) {
    bar_->changeHue(hsva_[0]);
    bar_->changeSaturation(hsva_[1]);
    bar_->changeValue(hsva_[2]);
    return 1;
}

int32_t FXColorSelector::onNameList(FXObject*, FXSelector, void* data) {
    const int32_t index = IntOf(data);
    // The row number doubles as the table index, since makeParts filled the list in table order.
    // An index such as -1 leaves the colour alone instead of reading outside the table.
    if (index < 0 || index >= fxcolortablesize()) return 1;
    FXColor c = fxcolortable()[index].color;
    if (isOpaque()) c |= 0xFF000000u;
    takeColour(c);
    edit(MsgCommand);
    return 1;
}

// The main well is the source here, so only the floats follow; the well is not written to, and the
// target hears nothing until the well's MsgCommand.
int32_t FXColorSelector::onMainWellChanged(FXObject*, FXSelector, void* data) {
    FXColor c = ColourOf(data);
    if (isOpaque()) c |= 0xFF000000u;
    takeColour(c);
    return 1;
}

int32_t FXColorSelector::onMainWellCommand(FXObject*, FXSelector, void*) {
    handleMessage(this, FXSEL(MsgCommand, Notify), ColourData(well_->getColor()));
    return 1;
}

// The colour is taken from the well and not from data, so the target gets the same word that
// getColor answers. The message type is kept, while the id becomes the one given to this selector.
int32_t FXColorSelector::onNotify(FXObject*, FXSelector sel, void*) {
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()),
                                   ColourData(well_->getColor()));
    return 1;
}

int32_t FXColorSelector::onTabs(FXObject*, FXSelector, void* data) {
    if (FXRegistry* reg = getApp() ? getApp()->getRegistry() : nullptr)
        reg->writeIntEntry(FXString(kSection), FXString(kActivePane), IntOf(data));
    return 1;
}

// The position is asked of the sender, and data is not used. Alpha goes into both arrays directly,
// because neither conversion between them carries it.
int32_t FXColorSelector::onAlphaSlider(FXObject* sender, FXSelector sel, void*) {
    int32_t v = 0;
    if (sender) sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::GetIntValue), &v);
    rgba_[3] = hsva_[3] = float(std::clamp(v, 0, 255)) / 255.0f;
    edit(FXSELTYPE(sel));
    return 1;
}

int32_t FXColorSelector::onUpdAlphaSlider(FXObject* sender, FXSelector, void*) {
    if (!isOpaque()) SetPosition(sender, this, fxtruncate(rgba_[3] * 255.0));
    ShowPart(sender, this, !isOpaque());
    return 1;
}

int32_t FXColorSelector::onAlphaField(FXObject* sender, FXSelector, void*) {
    double v = 0.0;
    if (sender) sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::GetRealValue), &v);
    v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 255.0);
    // The factor is 1/255 to twelve places. 255 times it falls about 1e-10 short of 1, less than a
    // float can tell apart, so full alpha is stored as exactly 1.0.
    rgba_[3] = hsva_[3] = float(v * 0.003921568627);
    edit(MsgCommand);
    return 1;
}

int32_t FXColorSelector::onUpdAlphaField(FXObject* sender, FXSelector, void*) {
    if (!isOpaque()) SetText(sender, this, rgba_[3] * 255.0f);
    ShowPart(sender, this, !isOpaque());
    return 1;
}

int32_t FXColorSelector::onUpdAlphaLabel(FXObject* sender, FXSelector, void*) {
    ShowPart(sender, this, !isOpaque());
    return 1;
}

int32_t FXColorSelector::onEyedropper(FXObject*, FXSelector, void* data) {
    const auto* p = static_cast<const FXPoint16*>(data);
    FXWindow* top = getTopAncestor();
    if (!p || !top) return 1;
    // A point off the screen has no pixel: the colour stays as it was.
    int32_t ox = 0, oy = 0;
    top->screenOrigin(ox, oy);
    if (p->x < ox || p->y < oy || p->x >= ox + top->getWidth() || p->y >= oy + top->getHeight())
        return 1;
    // The pixel is read where it is drawn: a window's drawing surface
    // leaves out its child windows, so the top window alone would answer
    // nothing for any point a window covers.
    GrWindow* record = GrWindow::findAt(p->x, p->y, false);
    auto* holder = record ? static_cast<FXWindow*>(record->owner) : nullptr;
    if (!holder || !holder->isCreated()) return 1;
    // ox and oy are reused for the window found, because readPixel takes coordinates within it:
    // screen x 140 in a window starting at 100 reads column 40.
    holder->screenOrigin(ox, oy);
    FXPaintDevice* device = FXPaintDevice::openWindow(holder);
    // The screen has no transparency: the drawing surface answers the
    // colour without alpha.
    const FXColor c = device->readPixel(p->x - ox, p->y - oy) | 0xFF000000u;
    // The device is closed before the message goes out, so the target's handler does not run while
    // it is open.
    FXPaintDevice::close(device);
    setColor(c);
    // setColor does not notify the target, so it is told here, even if the picked colour equals
    // the current one.
    handleMessage(this, FXSEL(MsgCommand, Notify), ColourData(well_->getColor()));
    return 1;
}

int32_t FXColorSelector::onCustomWellCommand(FXObject*, FXSelector, void* data) {
    FXColor c = ColourOf(data);
    if (isOpaque()) c |= 0xFF000000u;
    setColor(c);
    handleMessage(this, FXSEL(MsgCommand, Notify), ColourData(well_->getColor()));
    return 1;
}

// Stores the changed well under its own key and leaves the current colour alone: id 65 less 62 is
// 3, which gives the key "welld".
int32_t FXColorSelector::onCustomWellChanged(FXObject*, FXSelector sel, void* data) {
    if (FXRegistry* reg = getApp() ? getApp()->getRegistry() : nullptr)
        reg->writeColorEntry(FXString(kSection), WellKey(int32_t(FXSELID(sel) - CustomWell)),
                             ColourOf(data));
    return 1;
}

// The colour is in data itself, as in the other colour messages. This handler sends no
// notification, so a target can set the value while handling one without starting a loop.
int32_t FXColorSelector::onCmdSetValue(FXObject*, FXSelector, void* data) {
    setColor(ColourOf(data));
    return 1;
}
