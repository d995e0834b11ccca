/*
 * Holds what the colour editing frames share: an owned picture, the three floats, the start and
 * end of a press, and the answers to tip and help queries. A subclass fills the picture in
 * computePicture() and calls beginPress() from its press handler. It sets WINFLAG_PRESSED and
 * WINFLAG_CHANGED itself, and onLeftRelease() clears both and sends the command if the second was
 * set.
 */
#include "toolkit/fx_color_control.h"

#include <algorithm>
#include <cmath>

#include "toolkit/fx_app.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_stream.h"

namespace {

using C = FXColorControl;

const FXMapEntry kColorControlMap[] = {
    FXMAPFUNC(MsgLeftButtonRelease, 0, C, onLeftRelease),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, C, onQueryTip),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryStatusHelp, C, onQueryHelp),
};

// Options of the picture: kept and owned, with alpha, so it can be
// computed and rendered again.
constexpr uint32_t kPictureOptions = IMAGE_KEEP | IMAGE_OWNED | IMAGE_ALPHA;

// A stored float held to its range; NaN counts as the low end.
float Held(float v, float high) {
    // NaN needs its own test, since its comparisons are false and std::clamp would pass it on.
    // Held(400, 360) gives 360.
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, high);
}

}  // namespace

FXIMPLEMENT_ABSTRACT(FXColorControl, FXFrame, kColorControlMap,
                     sizeof(kColorControlMap) / sizeof(kColorControlMap[0]))

FXColorControl::FXColorControl(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                               int32_t x, int32_t y, int32_t width, int32_t height,
                               int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                               int32_t paddingBottom, int32_t pictureWidth, int32_t pictureHeight)
    : FXFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
              paddingBottom) {
    flags_ |= WINFLAG_ENABLED;
    setTarget(target);
    setSelector(id);
    picture_ = new FXImage(getApp(), nullptr, kPictureOptions, pictureWidth, pictureHeight);
}

FXColorControl::~FXColorControl() {
    delete picture_;
}

// load() reads these items in the same order, so the two must change together.
void FXColorControl::save(FXStream& stream) const {
    FXFrame::save(stream);
    stream.saveObject(picture_);
    stream.saveFloat(hsv_[0]).saveFloat(hsv_[1]).saveFloat(hsv_[2]);
    FXString::save(stream, tipText_);
    FXString::save(stream, helpText_);
}

void FXColorControl::load(FXStream& stream) {
    FXFrame::load(stream);
    // The picture is computed from the floats; a stored one only stands in
    // the stream, and the control keeps the one it owns.
    FXObject* picture = nullptr;
    stream.loadObject(picture);
    if (picture && picture != picture_) stream.discardLoaded(picture);
    float hsv[3] = {0.0f, 0.0f, 1.0f};
    stream.loadFloat(hsv[0]).loadFloat(hsv[1]).loadFloat(hsv[2]);
    tipText_ = FXString();
    helpText_ = FXString();
    FXString::load(stream, tipText_);
    FXString::load(stream, helpText_);
    // After a failed read the floats keep their old values, though the tip and help texts have
    // already been replaced.
    if (stream.status() != FXStreamOK) return;
    hsv_[0] = Held(hsv[0], 360.0f);
    hsv_[1] = Held(hsv[1], 1.0f);
    hsv_[2] = Held(hsv[2], 1.0f);
    // A control made by the default constructor has no picture yet.
    if (!picture_) picture_ = new FXImage(getApp(), nullptr, kPictureOptions, 1, 1);
    floatsLoaded();
}

void FXColorControl::create() {
    FXFrame::create();
    // Computed first, so that the picture is created with pixels that match the floats.
    computePicture();
    picture_->create();
}

void FXColorControl::detach() {
    FXFrame::detach();
    picture_->detach();
}

bool FXColorControl::offer(uint32_t type, void* data) {
    // True means that the target handled the message; without a target the answer is false.
    return getTarget() && getTarget()->handleMessage(this, FXSEL(type, getSelector()), data);
}

bool FXColorControl::beginPress(void* data) {
    // onQueryTip() needs this flag, so no tip is given during the press.
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return false;
    grab();
    return !offer(MsgLeftButtonPress, data);
}

int32_t FXColorControl::onLeftRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 1;
    // Read before the flags are cleared below. They are cleared before the offer, so the next
    // press starts afresh even if the target takes this release, which also holds back the
    // command.
    const bool changed = (flags_ & WINFLAG_CHANGED) != 0;
    ungrab();
    flags_ |= WINFLAG_UPDATE;
    flags_ &= ~(WINFLAG_PRESSED | WINFLAG_CHANGED);
    if (offer(MsgLeftButtonRelease, data)) return 1;
    if (changed) offer(MsgCommand, hsv_);
    return 1;
}

int32_t FXColorControl::onQueryTip(FXObject* sender, FXSelector, void*) {
    if (tipText_.empty() || !(flags_ & WINFLAG_HOVER) || !sender) return 0;
    // The answer goes back as a message to the asking object, with the string's address.
    sender->handleMessage(this, FXSEL(MsgCommand, SetStringValue), &tipText_);
    return 1;
}

int32_t FXColorControl::onQueryHelp(FXObject* sender, FXSelector, void*) {
    if (helpText_.empty() || !(flags_ & WINFLAG_HELP) || !sender) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, SetStringValue), &helpText_);
    return 1;
}
