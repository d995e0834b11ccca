#include "fox_supp/fxq_serial_field.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_label.h"

namespace {

const FXMapEntry kOctetMap[] = {
    FXMAPFUNC(MsgCommand, FXTextField::Backspace, FXQSerialOctet, onCmdBackspace),
    FXMAPFUNC(MsgCommand, FXTextField::InsertString, FXQSerialOctet, onCmdInsert),
    FXMAPFUNC(MsgCommand, FXTextField::CursorLeft, FXQSerialOctet, onCmdCursorLeft),
    FXMAPFUNC(MsgCommand, FXTextField::CursorRight, FXQSerialOctet, onCmdCursorRight),
};

const FXMapEntry kFieldMap[] = {
    FXMAPFUNC(MsgFocusSelf, 0, FXQSerialField, onFocusSelf),
    FXMAPFUNCS(MsgKeyPress, FXQSerialField::FirstOctetId, FXQSerialField::LastOctetId,
               FXQSerialField, onOctetKey),
    FXMAPFUNCS(MsgChanged, FXQSerialField::FirstOctetId, FXQSerialField::LastOctetId,
               FXQSerialField, onOctetChanged),
};

bool Allowed(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

}  // namespace

FXIMPLEMENT(FXQSerialOctet, FXTextField, kOctetMap, sizeof(kOctetMap) / sizeof(kOctetMap[0]))
FXIMPLEMENT(FXQSerialField, FXHorizontalFrame, kFieldMap, sizeof(kFieldMap) / sizeof(kFieldMap[0]))

FXQSerialOctet::FXQSerialOctet(FXWindow* parent, int32_t columns, FXObject* target, uint32_t id,
                               uint32_t options, uint32_t position)
    : FXTextField(parent, columns, target, id, options, 0, 0, 0, 0, 2, 2, 2, 2),
      position_(position) {}

void FXQSerialOctet::moveFocus(uint32_t type) {
    FXEventRecord record;
    record.type = 1;
    if (FXWindow* p = getParent()) p->handleMessage(this, FXSEL(type, 0), &record);
}

int32_t FXQSerialOctet::onCmdBackspace(FXObject* sender, FXSelector sel, void* data) {
    const int32_t r = FXTextField::onCmdBackspace(sender, sel, data);
    if (getCursorPos() == 0 && !(position_ & FirstOctet)) moveFocus(MsgFocusPrev);
    return r;
}

int32_t FXQSerialOctet::onCmdInsert(FXObject* sender, FXSelector sel, void* data) {
    const int32_t r = FXTextField::onCmdInsert(sender, sel, data);
    if (getCursorPos() >= getNumColumns() && !(position_ & LastOctet)) moveFocus(MsgFocusNext);
    return r;
}

int32_t FXQSerialOctet::onCmdCursorLeft(FXObject* sender, FXSelector sel, void* data) {
    if (getCursorPos() == 0 && !(position_ & FirstOctet)) {
        moveFocus(MsgFocusPrev);
        return 1;
    }
    return FXTextField::onCmdCursor(sender, sel, data);
}

int32_t FXQSerialOctet::onCmdCursorRight(FXObject* sender, FXSelector sel, void* data) {
    if (getCursorPos() >= getNumColumns() && !(position_ & LastOctet)) {
        moveFocus(MsgFocusNext);
        return 1;
    }
    return FXTextField::onCmdCursor(sender, sel, data);
}

FXQSerialField::FXQSerialField(FXWindow* parent, int32_t octets, int32_t characters,
                               FXObject* target, uint32_t id, uint32_t options, int32_t x,
                               int32_t y, int32_t width, int32_t height)
    : FXHorizontalFrame(parent, options, x, y, width, height, 4, 4, 4, 4, 4, 4),
      characters_(characters) {
    flags_ |= WINFLAG_ENABLED;
    setTarget(target);
    setSelector(id);
    // Octet ids run from 62 to 72: a field has at most 11 octets.
    if (octets > int32_t(LastOctetId - FirstOctetId + 1))
        octets = int32_t(LastOctetId - FirstOctetId + 1);
    for (int32_t i = 0; i < octets; ++i) {
        if (i > 0) new FXLabel(this, FXString(u"-"), nullptr, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
        uint32_t position = i == 0 ? uint32_t(FXQSerialOctet::FirstOctet) : 0u;
        if (i == octets - 1) position |= FXQSerialOctet::LastOctet;
        octets_.push_back(new FXQSerialOctet(this, characters, this, FirstOctetId + uint32_t(i),
                                             0x10001000, position));
    }
}

FXString FXQSerialField::getText() const {
    FXString out;
    for (size_t i = 0; i < octets_.size(); ++i) {
        if (i) out.append(u"-");
        out.appendString(octets_[i]->getText());
    }
    return out;
}

void FXQSerialField::setText(const FXString& text) {
    int32_t start = 0;
    for (FXQSerialOctet* octet : octets_) {
        if (start > text.length()) break;
        int32_t dash = text.find(u'-', start);
        if (dash < 0) dash = text.length();
        octet->setText(text.mid(start, dash - start));
        start = dash + 1;
    }
}

void FXQSerialField::enable() {
    FXHorizontalFrame::enable();
    for (FXQSerialOctet* o : octets_) o->enable();
}

void FXQSerialField::disable() {
    FXHorizontalFrame::disable();
    for (FXQSerialOctet* o : octets_) o->disable();
}

int32_t FXQSerialField::onFocusSelf(FXObject* sender, FXSelector sel, void* data) {
    if (octets_.empty()) return 0;
    return octets_.front()->handleMessage(sender, sel, data);
}

int32_t FXQSerialField::onOctetKey(FXObject*, FXSelector, void* data) {
    auto* e = static_cast<FXEventRecord*>(data);
    if (!e) return 0;
    if ((e->code & 0x8000) || (e->state & 0xC)) return 0;
    e->text = FXString(icu::UnicodeString(e->text.str()).toUpper());
    if (e->text.empty() || !Allowed(e->text.charAt(0))) return 1;
    return 0;
}

int32_t FXQSerialField::onOctetChanged(FXObject*, FXSelector sel, void* data) {
    FXObject* target = getTarget();
    if (!target) return 0;
    (void)sel;
    return target->handleMessage(this, FXSEL(MsgChanged, getSelector()), data);
}
