#include "toolkit/fx_data_target.h"

#include <cmath>

#include "toolkit/fx_window.h"

namespace {

using D = FXDataTarget;

const FXMapEntry kDataTargetMap[] = {
    FXMAPFUNC(MsgCommand, D::Value, D, onCmdValue),
    FXMAPFUNC(MsgChanged, D::Value, D, onCmdValue),
    FXMAPFUNC(MsgUpdate, D::Value, D, onUpdValue),
    FXMAPFUNCS(MsgCommand, D::OptionFirst, D::OptionLast, D, onCmdOption),
    FXMAPFUNCS(MsgUpdate, D::OptionFirst, D::OptionLast, D, onUpdOption),
};

const FXMapEntry kDocumentMap[] = {
    FXMAPFUNC(MsgUpdate, FXDocument::UpdateTitle, FXDocument, onUpdTitle),
    FXMAPFUNC(MsgUpdate, FXDocument::UpdateFilename, FXDocument, onUpdFilename),
};

FXSelector Command(uint32_t id) {
    return FXSEL(MsgCommand, id);
}

}  // namespace

FXIMPLEMENT(FXDataTarget, FXObject, kDataTargetMap,
            sizeof(kDataTargetMap) / sizeof(kDataTargetMap[0]))
FXIMPLEMENT(FXDocument, FXObject, kDocumentMap, sizeof(kDocumentMap) / sizeof(kDocumentMap[0]))

void FXDataTarget::connect(void* data, Type type) {
    data_ = data;
    type_ = data ? type : Unbound;
}

void FXDataTarget::tell(FXSelector sel) {
    if (target_) target_->handleMessage(this, FXSEL(FXSELTYPE(sel), id_), data_);
}

int32_t FXDataTarget::onCmdValue(FXObject* sender, FXSelector sel, void*) {
    // Without a control to ask there is no value: the variable is kept.
    if (!sender) {
        tell(sel);
        return 1;
    }
    int32_t i = 0;
    double r = 0;
    switch (type_) {
        case Int8:
        case UInt8:
        case Int16:
        case UInt16:
            sender->handleMessage(this, Command(FXWindow::GetIntValue), &i);
            if (type_ == Int8) *static_cast<int8_t*>(data_) = int8_t(i);
            if (type_ == UInt8) *static_cast<uint8_t*>(data_) = uint8_t(i);
            if (type_ == Int16) *static_cast<int16_t*>(data_) = int16_t(i);
            if (type_ == UInt16) *static_cast<uint16_t*>(data_) = uint16_t(i);
            break;
        case Int32:
        case UInt32:
            sender->handleMessage(this, Command(FXWindow::GetIntValue), data_);
            break;
        case Float:
            sender->handleMessage(this, Command(FXWindow::GetRealValue), &r);
            *static_cast<float*>(data_) = float(r);
            break;
        case Double:
            sender->handleMessage(this, Command(FXWindow::GetRealValue), data_);
            break;
        case String:
            sender->handleMessage(this, Command(FXWindow::GetStringValue), data_);
            break;
        case Unbound:
            break;
    }
    tell(sel);
    return 1;
}

int32_t FXDataTarget::onUpdValue(FXObject* sender, FXSelector, void*) {
    if (!sender) return 1;
    int32_t i = 0;
    double r = 0;
    switch (type_) {
        case Int8:
        case UInt8:
        case Int16:
        case UInt16:
            i = int32_t(asInteger());
            sender->handleMessage(this, Command(FXWindow::SetIntValue), &i);
            break;
        case Int32:
        case UInt32:
            sender->handleMessage(this, Command(FXWindow::SetIntValue), data_);
            break;
        case Float:
            r = double(*static_cast<float*>(data_));
            sender->handleMessage(this, Command(FXWindow::SetRealValue), &r);
            break;
        case Double:
            sender->handleMessage(this, Command(FXWindow::SetRealValue), data_);
            break;
        case String:
            sender->handleMessage(this, Command(FXWindow::SetStringValue), data_);
            break;
        case Unbound:
            break;
    }
    return 1;
}

int64_t FXDataTarget::asInteger() const {
    switch (type_) {
        case Int8:
            return *static_cast<const int8_t*>(data_);
        case UInt8:
            return *static_cast<const uint8_t*>(data_);
        case Int16:
            return *static_cast<const int16_t*>(data_);
        case UInt16:
            return *static_cast<const uint16_t*>(data_);
        case Int32:
            return *static_cast<const int32_t*>(data_);
        case UInt32:
            return *static_cast<const uint32_t*>(data_);
        case Float: {
            // Truncated toward zero; values beyond 64 bits (or NaN) match no option.
            const double v = std::trunc(double(*static_cast<const float*>(data_)));
            return std::isfinite(v) && std::fabs(v) < 9.0e18 ? int64_t(v) : INT64_MIN;
        }
        case Double: {
            const double v = std::trunc(*static_cast<const double*>(data_));
            return std::isfinite(v) && std::fabs(v) < 9.0e18 ? int64_t(v) : INT64_MIN;
        }
        case String:
        case Unbound:
            break;
    }
    return 0;
}

int32_t FXDataTarget::onCmdOption(FXObject*, FXSelector sel, void*) {
    const int32_t option = int32_t(FXSELID(sel)) - int32_t(OptionZero);
    switch (type_) {
        case Int8:
        case UInt8:
            *static_cast<uint8_t*>(data_) = uint8_t(option);
            break;
        case Int16:
        case UInt16:
            *static_cast<uint16_t*>(data_) = uint16_t(option);
            break;
        case Int32:
        case UInt32:
            *static_cast<int32_t*>(data_) = option;
            break;
        case Float:
            *static_cast<float*>(data_) = float(option);
            break;
        case Double:
            *static_cast<double*>(data_) = double(option);
            break;
        case String:
        case Unbound:
            break;
    }
    tell(sel);
    return 1;
}

int32_t FXDataTarget::onUpdOption(FXObject* sender, FXSelector sel, void*) {
    if (!sender) return 1;
    const int64_t option = int64_t(FXSELID(sel)) - int64_t(OptionZero);
    sender->handleMessage(
        this, Command(asInteger() == option ? FXWindow::Check : FXWindow::Uncheck), nullptr);
    return 1;
}

int32_t FXDocument::show(FXObject* sender, const FXString& text) {
    if (!sender) return 1;
    FXString shown = text;
    if (modified_) shown.appendUnit(u'*');
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &shown);
    return 1;
}

int32_t FXDocument::onUpdTitle(FXObject* sender, FXSelector, void*) {
    return show(sender, title_);
}

int32_t FXDocument::onUpdFilename(FXObject* sender, FXSelector, void*) {
    return show(sender, filename_);
}
