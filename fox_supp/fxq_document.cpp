#include "fox_supp/fxq_document.h"

#include <vector>

namespace {

using D = FXQDocument;

const FXMapEntry kDocumentMap[] = {
    FXMAPFUNC(MsgCreated, 0, D, onAttach),
    FXMAPFUNC(MsgDestroyed, 0, D, onDetach),
};

}  // namespace

FXIMPLEMENT(FXQDocument, FXDocument, kDocumentMap, sizeof(kDocumentMap) / sizeof(kDocumentMap[0]))

int32_t FXQDocument::notifyViews(uint32_t type, void* data) {
    // A view may detach itself (or others) while it is told; walk a copy
    // and tell only those still attached.
    const std::vector<FXObject*> views(views_.begin(), views_.end());
    for (FXObject* view : views)
        if (views_.count(view)) view->handleMessage(this, FXSEL(type, kNotifyId), data);
    return 0;
}

int32_t FXQDocument::onAttach(FXObject* sender, FXSelector, void*) {
    if (sender) views_.insert(sender);
    return 0;
}

int32_t FXQDocument::onDetach(FXObject* sender, FXSelector, void*) {
    views_.erase(sender);
    return 0;
}
