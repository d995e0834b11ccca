#include "toolkit/fx_desktop.h"

#include "toolkit/fx_id.h"
#include "toolkit/fx_theme.h"

const char* fxDefaultIconName = nullptr;

namespace {

// A cursor of the plain part: an object of the application without a
// picture. The windows layer replaces the cursors with real ones.
class FXPlainCursor : public FXId {
public:
    explicit FXPlainCursor(FXApp* app) : FXId(app) {}
    void create() override { setBackEnd(this); }
    void detach() override { setBackEnd(nullptr); }
    void destroy() override { setBackEnd(nullptr); }
};

void PlainCursors(FXApp* app, FXId*& wait, FXId* cursors[23]) {
    wait = new FXPlainCursor(app);
    for (int32_t i = 0; i < 23; ++i) cursors[i] = new FXPlainCursor(app);
}

FXTheme* PlainTheme(FXApp*, bool) {
    FXTheme::setPaintChoice(FXPaintChoice::Plain);
    return new FXTheme;
}

FXDesktopParts MakePlain() {
    FXDesktopParts p;
    p.makeCursors = &PlainCursors;
    p.makeTheme = &PlainTheme;
    return p;
}

}  // namespace

FXDesktopParts& FXDesktop() {
    static FXDesktopParts parts = MakePlain();
    return parts;
}
