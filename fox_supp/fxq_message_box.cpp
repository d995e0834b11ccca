#include "fox_supp/fxq_message_box.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_dialog.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/catalogue.h"
#include "processor/nls/message_format.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_settings.h"

namespace {

// A catalogue text, or the built-in wording when the program's catalogue
// has none.
FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

FXString Protect(const FXString& s) {
    return FXString(static_cast<const icu::UnicodeString&>(
        Processor::ProtectMarkup(Processor::String(s.str()))));
}

// The buttons in the order of the row: bit, catalogue number, wording.
struct ButtonText {
    uint32_t bit;
    uint32_t message;
    const char16_t* text;
};
const ButtonText kButtons[] = {
    {0x001, 576, u"O&K"},         {0x004, 608, u"&Yes"},   {0x010, 581, u"&Quit"},
    {0x020, 582, u"Re&boot"},     {0x040, 590, u"&Retry"}, {0x080, 567, u"&Ignore"},
    {0x100, 568, u"Ignore &All"}, {0x008, 573, u"&No"},    {0x002, 534, u"&Cancel"},
};

struct KindDefaults {
    uint32_t message;
    const char16_t* title;
    uint32_t buttons;
    FXColor color;  // the picture's disc (red low)
    const char16_t* letter;
};
const KindDefaults kKinds[] = {
    {2331, u"Error", 0x001, 0xFF2020C8u, u"E"},
    {2332, u"Information", 0x001, 0xFFC86020u, u"I"},
    {2330, u"Confirmation", 0x00C, 0xFF309030u, u"C"},
    {2333, u"Warning!", 0x001, 0xFF10A8E8u, u"W"},
};

// The picture of a kind: a 60 by 60 disc of the kind's colour with a white
// mark ("!" for errors and warnings, "i" for information, "?" for
// questions), its edge blended into the ground colour.
FXImage* KindPicture(FXApp* app, uint32_t kind, FXColor ground) {
    auto* image = new FXImage(app, nullptr, IMAGE_OWNED | IMAGE_KEEP, 60, 60);
    const FXColor disc = kKinds[kind - 1].color & 0xFFFFFFu;
    auto blend = [](FXColor a, FXColor b, uint32_t alpha) {
        FXColor out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
            out |= ((ca * alpha + cb * (255 - alpha)) / 255) << shift;
        }
        return out;
    };
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            const int32_t dx = 2 * x - 59, dy = 2 * y - 59;
            const int32_t d2 = dx * dx + dy * dy;
            uint32_t alpha = d2 <= 56 * 56 ? 255 : d2 <= 59 * 59 ? 128 : 0;
            FXColor c = disc;
            const bool bar = x >= 26 && x <= 33;
            bool mark = false;
            if (kind == FXQBoxStyle::Information)
                mark = bar && ((y >= 12 && y <= 19) || (y >= 24 && y <= 47));
            else if (kind == FXQBoxStyle::Confirmation)
                mark = (y >= 10 && y <= 16 && x >= 20 && x <= 39) ||
                       (x >= 34 && x <= 40 && y >= 10 && y <= 28) || (bar && y >= 24 && y <= 35) ||
                       (bar && y >= 41 && y <= 48);
            else
                mark = bar && ((y >= 10 && y <= 36) || (y >= 42 && y <= 49));
            if (mark) c = 0xFFFFFF;
            image->setPixel(x, y, 0xFF000000u | blend(c, ground & 0xFFFFFFu, alpha));
        }
    return image;
}

const FXMapEntry kBoxMap[] = {
    FXMAPFUNC(MsgCommand, FXQMessageBoxImpl::CheckBox, FXQMessageBoxImpl, onCmdCheck),
    FXMAPFUNC(MsgCommand, FXDialogBox::Cancel, FXQMessageBoxImpl, onCmdCancel),
    FXMAPFUNCS(MsgCommand, FXQMessageBoxImpl::FirstButton, FXQMessageBoxImpl::LastButton,
               FXQMessageBoxImpl, onCmdButton),
    FXMAPFUNC(MsgTimeout, FXQMessageBoxImpl::CountdownTick, FXQMessageBoxImpl, onTick),
    FXMAPFUNC(MsgMotion, 0, FXQMessageBoxImpl, onMotion),
};

// The first shown window from the owner up, else the root window.
FXWindow* ShownOwner(FXWindow* owner) {
    for (FXWindow* w = owner; w; w = w->getParent())
        if (w->shown()) return w;
    FXApp* app = FXApp::instance();
    return app ? app->getRootWindow() : nullptr;
}

FXRegistry* Registry() {
    FXApp* app = FXApp::instance();
    return app ? app->getRegistry() : nullptr;
}

}  // namespace

FXIMPLEMENT(FXQMessageBox, FXDialogBox, nullptr, 0)

FXQMessageBox::FXQMessageBox(FXWindow* owner, const FXString& title)
    : FXDialogBox(owner, title, 0x320000, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4) {}

FXQMessageBox::~FXQMessageBox() = default;

int32_t FXQMessageBox::execute(uint32_t placement) {
    return FXDialogBox::execute(placement);
}

FXQMessageBox* FXQMessageBox::make(const FXQMessageBoxParams& given) {
    FXQMessageBoxParams p = given;
    if (!p.owner) p.owner = ShownOwner(nullptr);
    const uint32_t kind = p.style & FXQBoxStyle::KindMask;
    if (kind >= 1 && kind <= 4) {
        const KindDefaults& d = kKinds[kind - 1];
        if (p.title.empty()) p.title = Text(d.message, d.title);
        if ((p.buttons & 0x1FFF) == 0) p.buttons |= d.buttons;
    }
    if ((p.style & FXQBoxStyle::Countdown) && p.countdown == 0) p.countdown = 15;
    if (p.buttons & FXQBoxButton::Checked) p.style |= FXQBoxStyle::CheckBox;
    return new FXQMessageBoxImpl(p);
}

uint32_t FXQMessageBox::run(const FXQMessageBoxParams& params) {
    if ((params.style & FXQBoxStyle::CheckBox) && !params.key.empty()) {
        if (FXRegistry* reg = Registry())
            if (reg->readIntEntry(FXString(u"DontShow"), params.key, 0) == 1) return 1;
    }
    struct Call {
        const FXQMessageBoxParams* params;
    } call{&params};
    auto body = [](void* arg) -> int32_t {
        FXQMessageBoxParams p = *static_cast<Call*>(arg)->params;
        p.owner = ShownOwner(p.owner);
        std::unique_ptr<FXQMessageBox> box(make(p));
        const int32_t result = box->execute(PLACEMENT_OWNER);
        if ((result & FXQBoxButton::Checked) && (result & FXQBoxButton::Ok) && !p.key.empty()) {
            if (FXRegistry* reg = Registry()) reg->writeIntEntry(FXString(u"DontShow"), p.key, 1);
        }
        return result;
    };
    FXQorvaneApp* app = FXQorvaneApp::instance();
    if (!app) return 2;
    return uint32_t(app->serialize(body, &call));
}

FXString FXQMessageBox::formatMessage(uint32_t kind, uint32_t facility, uint32_t code,
                                      const FXString& text, const FXString& details) {
    return formatMessageMarkup(kind, facility, code, text,
                               details.empty() ? FXString() : Protect(details));
}

FXString FXQMessageBox::formatMessageMarkup(uint32_t kind, uint32_t facility, uint32_t code,
                                            const FXString& text, const FXString& details) {
    FXString out;
    if (facility || code) {
        char digits[16];
        snprintf(digits, sizeof digits, "%08X", unsigned(((facility & 0xFFFFu) << 16) | code));
        if (kind >= 1 && kind <= 4) out += kKinds[kind - 1].letter;
        out += FXString(digits, int32_t(strlen(digits)), "US-ASCII");
        out += u": ";
    }
    // Only a text with details below it is bold; a plain text gets no
    // closing tag without its opening one.
    if (details.empty()) {
        out += Protect(text);
    } else {
        out += u"<bold>";
        out += Protect(text);
        out += u"</bold>\n\n";
        out += details;
    }
    return out;
}

// ---- the box shown ----

FXIMPLEMENT(FXQMessageBoxImpl, FXQMessageBox, kBoxMap, sizeof(kBoxMap) / sizeof(kBoxMap[0]))

FXQMessageBoxImpl::FXQMessageBoxImpl(const FXQMessageBoxParams& p)
    : FXQMessageBox(p.owner, p.title) {
    noButtons_ = (p.style & FXQBoxStyle::NoButtons) != 0;
    remaining_ = p.countdown;
    pattern_ = p.countdownPattern;
    if (pattern_.empty())
        pattern_ = noButtons_ ? Text(2793, u"Remaining: {0, choice, 0#|1#1 second|1<{0} seconds}")
                              : Text(3573, u"Reverting in {0} seconds");
    flags_ |= WINFLAG_MEASURE;
    // A box of no window of the program carries the window menu.
    if (p.owner && getApp() && p.owner == getApp()->getRootWindow()) options_ |= DECOR_MENU;
    auto* content = new FXVerticalFrame(this, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* top = new FXHorizontalFrame(content, 0x400, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    const uint32_t kind = p.style & FXQBoxStyle::KindMask;
    FXImage* picture = p.icon;
    if (!picture && !(p.style & FXQBoxStyle::NoPicture) && kind >= 1 && kind <= 4) {
        picture = KindPicture(getApp(), kind, getApp() ? getApp()->getBaseColor().color() : 0);
        ownedPicture_.reset(picture);
    }
    new FXLabel(top, FXString(), picture, 0x100020, 0, 0, 0, 0, 2, 2, 2, 2);
    textView_ = new FXQTextView(top, nullptr, 0, 0x140420);
    textView_->setText(p.text);
    if (remaining_) {
        auto* line = new FXHorizontalFrame(content, 0x480, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
        countdownLabel_ = new FXLabel(line, FXString(), nullptr, 0x100408, 0, 0, 0, 0, 2, 2, 2, 2);
        updateCountdown();
        if (FXApp* app = getApp()) timer_ = app->addTimeout(1000, this, CountdownTick);
    }
    if (noButtons_) return;
    if (p.style & FXQBoxStyle::CheckBox) {
        auto* row = new FXHorizontalFrame(content, 0x400, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
        new FXCheckButton(
            row, p.checkText.empty() ? Text(2335, u"Do not show this message again.") : p.checkText,
            this, CheckBox, 0x100028, 0, 0, 0, 0, 2, 2, 2, 2);
    }
    buttonRow_ = new FXHorizontalFrame(content, 0x18818, 0, 0, 0, 0, 20, 20, 0, 0, 20, 4);
    for (const ButtonText& b : kButtons)
        if (p.buttons & b.bit)
            new FXButton(buttonRow_, Text(b.message, b.text), nullptr, this, 70 + b.bit, 0x106100,
                         0, 0, 0, 0, 5, 5, 2, 2);
    // The free buttons take the tab-separated captions in turn.
    int32_t field = 0, from = 0;
    const std::u16string captions(p.captions.text(), size_t(p.captions.length()));
    for (uint32_t bit = 0x200; bit <= 0x1000; bit <<= 1, ++field) {
        size_t end = captions.find(u'\t', size_t(from));
        if (end == std::u16string::npos) end = captions.size();
        const std::u16string caption = size_t(from) <= captions.size()
                                           ? captions.substr(size_t(from), end - size_t(from))
                                           : std::u16string();
        from = int32_t(end) + 1;
        if (p.buttons & bit)
            new FXButton(buttonRow_, FXString(caption.c_str()), nullptr, this, 70 + bit, 0x106100,
                         0, 0, 0, 0, 0, 0, 2, 2);
    }
    const uint32_t index = p.buttons >> FXQBoxButton::DefaultShift;
    uint32_t i = 0;
    for (FXWindow* c = buttonRow_->getFirst(); c; c = c->getNext(), ++i)
        if (i == index) {
            c->setDefault(1);
            c->setInitial(true);
        }
}

FXQMessageBoxImpl::~FXQMessageBoxImpl() {
    if (timer_)
        if (FXApp* app = getApp()) app->removeTimeout(timer_);
    timer_ = nullptr;
}

void FXQEqualizeButtonWidths(FXWindow* row, int32_t minimum) {
    if (!row) return;
    int32_t w = minimum;
    for (FXWindow* c = row->getFirst(); c; c = c->getNext()) w = std::max(w, c->getDefaultWidth());
    for (FXWindow* c = row->getFirst(); c; c = c->getNext()) {
        c->setWidth(w);
        c->setLayoutHints(c->getLayoutHints() | HINT_FIXED_WIDTH);
    }
}

void FXQMessageBoxImpl::equalizeButtons() {
    FXQEqualizeButtonWidths(buttonRow_);
    flags_ &= ~WINFLAG_MEASURE;
}

void FXQMessageBoxImpl::layout() {
    equalizeButtons();
    FXQMessageBox::layout();
}

int32_t FXQMessageBoxImpl::getDefaultWidth() {
    if (flags_ & WINFLAG_MEASURE) equalizeButtons();
    const int32_t w = FXQMessageBox::getDefaultWidth();
    if (w <= 470) return w;
    const int32_t row = buttonRow_ ? buttonRow_->getDefaultWidth() : 0;
    return std::max(470, row + getPaddingLeft() + getPaddingRight());
}

int32_t FXQMessageBoxImpl::execute(uint32_t placement) {
    const int32_t r = FXQMessageBox::execute(placement);
    return checked_ ? (r | int32_t(FXQBoxButton::Checked)) : r;
}

void FXQMessageBoxImpl::updateCountdown() {
    if (!countdownLabel_) return;
    const AnyValue args[] = {AnyValue(uint32_t(remaining_))};
    countdownLabel_->setText(AnyValue::formatMessage(pattern_, args, 1));
}

int32_t FXQMessageBoxImpl::onTick(FXObject*, FXSelector, void*) {
    timer_ = nullptr;
    if (remaining_) --remaining_;
    updateCountdown();
    if (remaining_) {
        if (FXApp* app = getApp()) timer_ = app->addTimeout(1000, this, CountdownTick);
    } else {
        handleMessage(this, FXSEL(MsgCommand, FXDialogBox::Cancel), nullptr);
    }
    return 1;
}

int32_t FXQMessageBoxImpl::onCmdCheck(FXObject*, FXSelector, void* data) {
    checked_ = data != nullptr;
    return 1;
}

int32_t FXQMessageBoxImpl::finish(int32_t result) {
    if (remaining_ && noButtons_) return 1;
    if (FXObject* t = getTarget())
        if (t->handleMessage(this, FXSEL(MsgCommand, getSelector()),
                             reinterpret_cast<void*>(intptr_t(result))))
            return 1;
    if (FXApp* app = getApp()) app->stopModal(this, result);
    hide();
    return 1;
}

int32_t FXQMessageBoxImpl::onCmdCancel(FXObject*, FXSelector, void*) {
    return finish(2);
}

int32_t FXQMessageBoxImpl::onCmdButton(FXObject*, FXSelector sel, void*) {
    return finish(int32_t(FXSELID(sel)) - 70);
}

int32_t FXQMessageBoxImpl::onMotion(FXObject*, FXSelector, void* data) {
    if (FXObject* t = getTarget())
        return t->handleMessage(this, FXSEL(MsgMotion, getSelector()), data) ? 1 : 0;
    return 0;
}

// ---- one-call requests ----

int32_t ShowMessageBox(FXWindow* owner, uint32_t kind, const FXString& title, const FXString& text,
                       uint32_t buttons, const FXString& captions, const FXString& checkText) {
    MessageBoxRequest r;
    r.owner = owner;
    r.style = kind;
    r.title = title;
    r.text = text;
    r.buttons = buttons;
    r.captions = captions;
    r.checkText = checkText;
    return int32_t(FXQMessageBox::run(r));
}

FXQFileNameSlot& FXQFileNameJoin() {
    static FXQFileNameSlot slot = &FXQFileDialogAskName;
    return slot;
}

bool askFileName(uint32_t flags, FXWindow* owner, FXString& name, const FXString& patterns) {
    uint32_t options = (flags & 1) ? 0x67E : 0x60C;
    options = (flags & 2) ? (options | 0x8) : (options & ~0x8u);
    const FXQFileNameSlot slot = FXQFileNameJoin();
    if (!slot) return false;
    FXString chosen = name;
    if (!slot(options, owner, chosen, patterns, (flags & 1) != 0)) return false;
    name = chosen;
    return true;
}

FXString productInfoMarkup(const FXString& product, uint32_t flags, int32_t first, int32_t second) {
    FXString shown = Protect(product);
    if (flags & 1) shown += u"\u00AE";
    FXString version;
    if (flags & 2) {
        const AnyValue args[] = {AnyValue(first), AnyValue(second)};
        version = AnyValue::formatMessage(FXString(u"Version {0,number,#}.{1,number,#}"), args, 2);
    }
    if (flags & 4) {
        const AnyValue args[] = {AnyValue(first)};
        if (!version.empty()) version += u" ";
        version += AnyValue::formatMessage(FXString(u"Build {0,number,#}"), args, 1);
    }
    FXString text = u"<b>";
    text += shown;
    text += u"</b>";
    if (!version.empty()) {
        text += u"\n";
        text += Protect(version);
    }
    FXString out(
        u"<table width=\"100%\"><row><col><table bgcolor=\"bannergradient1\" height=\"100%\">"
        u"<row><col><image file=\"banner.png\"/></col></row><row height=\"100%\"><col "
        u"valign=\"bottom\"><image file=\"qorvane.png\"/></col></row></table></col>"
        u"<col width=\"100%\">");
    out += text;
    out += u"</col></row></table>";
    return out;
}

void showProductInfo(FXWindow* owner, const FXString& product, uint32_t flags, int32_t first,
                     int32_t second, zip_file* pictures) {
    struct Call {
        FXWindow* owner;
        FXString markup;
        zip_file* pictures;
    } call{owner, productInfoMarkup(product, flags, first, second), pictures};
    FXQorvaneApp* app = FXQorvaneApp::instance();
    if (!app) return;
    app->serialize(
        [](void* arg) -> int32_t {
            auto* c = static_cast<Call*>(arg);
            FXDialogBox box(ShownOwner(c->owner), FXString(), 0x320000, 0, 0, 0, 0, 4, 4, 4, 4);
            auto* view = new FXQTextView(&box, nullptr, 0, 0x100400 | 0xC00);
            view->textLayout().setPictureArchive(c->pictures);
            view->setText(c->markup);
            return box.execute(PLACEMENT_OWNER);
        },
        &call);
}
