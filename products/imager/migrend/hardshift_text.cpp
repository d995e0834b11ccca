#include "products/imager/migrend/hardshift_text.h"

#include "processor/catalogue.h"
#include "processor/nls/message_format.h"
#include "processor/string.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_image.h"

namespace Hardshift {

FXString Text(uint32_t number, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(number);
    return FXString(t && *t ? t : fallback);
}

FXString Protect(const FXString& text) {
    return FXString(Processor::ProtectMarkup(Processor::String(text.str())));
}

FXImage* Picture(const char16_t* name) {
    FXApp* app = FXApp::instance();
    if (!app) return nullptr;
    return dynamic_cast<FXImage*>(app->getIcon(FXString(name), 528));
}

}  // namespace Hardshift
