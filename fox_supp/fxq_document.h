// The document side of the widget layer's document/view pattern: the
// document keeps the set of objects attached to it (each at most once) and
// sends each of them its notifications. An object attaches by sending the
// document MsgCreated and detaches by sending MsgDestroyed, with itself as
// the sender.
#pragma once

#include <cstdint>
#include <set>

#include "toolkit/fx_data_target.h"

class FXQDocument : public FXDocument {
    FXDECLARE(FXQDocument)
public:
    // The id of every notification a view receives.
    static constexpr uint32_t kNotifyId = 60;

    FXQDocument() = default;
    ~FXQDocument() override = default;

    // Sends (type, kNotifyId) with the document as sender and the data to
    // every attached view; answers 0.
    int32_t notifyViews(uint32_t type, void* data);
    bool isAttached(FXObject* view) const { return views_.count(view) != 0; }
    size_t viewCount() const { return views_.size(); }
    const std::set<FXObject*>& views() const { return views_; }

    int32_t onAttach(FXObject* sender, FXSelector sel, void* data);
    int32_t onDetach(FXObject* sender, FXSelector sel, void* data);

private:
    std::set<FXObject*> views_;
};
